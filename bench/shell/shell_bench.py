#!/usr/bin/env python3
"""Speed of nerlo-shell's script bridge, in one run, against baselines measured
in the same run:
  - a bridge call (page -> export -> page), median per call, beside a plain JS
    call and beside the same bridge with its polling turned off
    (NERLO_BRIDGE_SPIN_US=0, every wake-up through poll() and the main loop);
  - a client's message through a page's nerlo-event handler and back (median
    round trip, one connection; the one-way time to the handler is below it),
    beside nerlo-host echo, the same library without a page;
  - echo through the page with 50 connections (messages/s), beside nerlo-host echo.
Needs a display: run it under xvfb-run -a. Usage: shell_bench.py [BUILD_DIR]"""

import json
import os
import re
import subprocess
import sys
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support"))
from loopback import free_port  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "..", "build"))
SHELL = os.path.join(BUILD, "bin", "nerlo-shell")
HOST = os.path.join(BUILD, "bin", "nerlo-host")
LOAD = os.path.join(BUILD, "bin", "bench_load")
PAGE = "file://" + os.path.join(HERE, "bridge_bench.html")
ENV = dict(os.environ, GSK_RENDERER="cairo", WEBKIT_DISABLE_COMPOSITING_MODE="1", GTK_A11Y="none", NO_AT_BRIDGE="1")


def bridge_calls(spin_us=None):
    env = dict(ENV)
    if spin_us is not None:
        env["NERLO_BRIDGE_SPIN_US"] = str(spin_us)
    out = subprocess.run([SHELL, "--test", "--timeout", "120", PAGE + "?mode=calls"], env=env, capture_output=True,
                         text=True, timeout=180, check=True).stdout
    return json.loads(re.search(r"BENCH (\{.*\})", out).group(1))


def load(port, conns, seconds):
    out = subprocess.run([LOAD, "--ws", "--port", str(port), "--conns", str(conns), "--seconds", str(seconds),
                          "--size", "16", "--strict"], capture_output=True, text=True, timeout=120, check=True).stdout
    fields = dict(item.split("=", 1) for item in out.split() if "=" in item)
    return float(fields["p50_us"]), float(fields["msgs_per_s"])


def start_until(args, ready):
    proc = subprocess.Popen(args, env=ENV, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    for line in proc.stdout:
        if ready in line:
            return proc
    raise RuntimeError("%s did not start" % args[0])


def echo_figures(args, ready, port):
    proc = start_until(args, ready)
    try:
        rtt, _ = load(port, 1, 3)
        _, rate = load(port, 50, 3)
    finally:
        proc.terminate()
        proc.wait(30)
    return rtt, rate


def main():
    calls = bridge_calls()
    no_spin = bridge_calls(spin_us=0)
    port = free_port()
    page_rtt, page_rate = echo_figures([SHELL, "--test", "--timeout", "300", PAGE + "?mode=echo&port=%d" % port],
                                       "ready", port)
    port = free_port()
    host_rtt, host_rate = echo_figures([HOST, "echo", "--ws-port", str(port)], "", port)
    rows = [
        ("bridge call, integer result (us, median)", calls["integer_call_us"], no_spin["integer_call_us"],
         "<= 25"),
        ("bridge call, text argument and result (us)", calls["text_argument_and_result_us"],
         no_spin["text_argument_and_result_us"], "<= 25"),
        ("bridge call, database field value (us)", calls["field_value_us"], no_spin["field_value_us"], "<= 25"),
        ("plain JS function call (us)", calls["js_function_us"], no_spin["js_function_us"], ""),
    ]
    print("%-48s %10s %12s %8s" % ("measure", "shell", "no polling", "target"))
    for name, value, other, target in rows:
        print("%-48s %10.2f %12.2f %8s" % (name, value, other, target))
    print()
    print("%-48s %10s %12s %8s" % ("measure", "page", "nerlo-host", "target"))
    print("%-48s %10.1f %12.1f %8s" % ("client -> page handler -> client (us, p50)", page_rtt, host_rtt, "<= 1000"))
    print("%-48s %10.0f %12.0f %8s" % ("echo, 50 connections (messages/s)", page_rate, host_rate, ">= 5000"))
    print("ratios: call %.2fx slower without polling; page echo rate %.2f of nerlo-host's" %
          (no_spin["integer_call_us"] / max(calls["integer_call_us"], 0.01), page_rate / host_rate))


if __name__ == "__main__":
    main()
