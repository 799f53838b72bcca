#!/usr/bin/env python3
"""Echo round trips through a page's WebSocket server while the page runs one
pg_sleep on the test PostgreSQL, in one run: with nerlo.js's asynchronous
Database (the query on the instance's thread), against the same page and
clients without a query (the baseline, a window as long) and with the
synchronous export (the query on the thread that pumps the servers). Figures:
p50 and p99 of bench_load's round trips with 20 connections over the window of
the query (bench_load --during query_trigger.py). Needs a display (xvfb-run -a) and the PostgreSQL ODBC
driver; starts its own PostgreSQL with scripts/db-servers.sh.
Usage: db_echo_bench.py [BUILD_DIR]"""

import os
import subprocess
import sys
import tempfile
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support"))
from loopback import free_port  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.abspath(os.path.join(HERE, "..", ".."))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(TOP, "build"))
SHELL = os.path.join(BUILD, "bin", "nerlo-shell")
LOAD = os.path.join(BUILD, "bin", "bench_load")
PAGE = "file://" + os.path.join(HERE, "db_echo_bench.html")
ARCH = subprocess.run(["gcc", "-print-multiarch"], capture_output=True, text=True).stdout.strip() or "x86_64-linux-gnu"
DRIVER = "/usr/lib/%s/odbc/psqlodbcw.so" % ARCH
TRIGGER = os.path.join(HERE, "query_trigger.py")
SLEEP_S = 1.5
CONNS = 20


def load(port, mode):
    # The window: one query and what it held up, or as long without one.
    during = "%s %s %d" % (sys.executable, TRIGGER, port) if mode != "none" else "sleep %s" % (SLEEP_S + 0.3)
    out = subprocess.run([LOAD, "--ws", "--port", str(port), "--conns", str(CONNS), "--during", during,
                          "--size", "16"], capture_output=True, text=True, timeout=120, check=True).stdout
    fields = dict(item.split("=", 1) for item in out.split() if "=" in item)
    return (float(fields["p50_us"]) / 1000, float(fields["p99_us"]) / 1000, float(fields["max_us"]) / 1000,
            float(fields["msgs_per_s"]))


def echo_during(mode, servers, env):
    port = free_port()
    page = PAGE + "?query=%s&port=%d&sleep=%s&pgport=%s&database=%s&user=%s" % (
        mode, port, SLEEP_S, servers["PG_PORT"], servers["PG_DATABASE"], servers["PG_USER"])
    proc = subprocess.Popen([SHELL, "--test", "--timeout", "300", "--arg", "password=" + servers["PG_PASSWORD"], page],
                            env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        for line in proc.stdout:
            if "ready" in line:
                break
            if "cannot" in line or "failed" in line:
                raise RuntimeError(line)
        return load(port, mode)
    finally:
        proc.terminate()
        proc.wait(30)


def main():
    if not os.path.exists(DRIVER):
        sys.exit("the PostgreSQL ODBC driver (odbc-postgresql) is not installed")
    with tempfile.TemporaryDirectory() as work:
        # In the build folder: the server runs as another user, who cannot enter a private temporary folder.
        folder = os.path.join(BUILD, "bench", "db-echo-servers")
        subprocess.run([os.path.join(TOP, "scripts", "db-servers.sh"), "start", folder, "--owner", str(os.getpid()),
                        "--only", "postgresql", "--replace"], check=True, stdout=subprocess.DEVNULL)
        try:
            with open(os.path.join(folder, "servers.env")) as f:
                servers = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
            with open(os.path.join(work, "odbcinst.ini"), "w") as f:
                f.write("[PostgreSQL Unicode]\nDriver=%s\n" % DRIVER)
            env = dict(os.environ, ODBCSYSINI=work, ODBCINSTINI="odbcinst.ini", ODBCINI=os.path.join(work, "odbc.ini"),
                       GSK_RENDERER="cairo", WEBKIT_DISABLE_COMPOSITING_MODE="1", GTK_A11Y="none", NO_AT_BRIDGE="1")
            rows = [(mode, echo_during(mode, servers, env)) for mode in ("none", "async", "sync")]
        finally:
            subprocess.run([os.path.join(TOP, "scripts", "db-servers.sh"), "stop", folder], stdout=subprocess.DEVNULL)
    print("echo round trip with %d connections while the page runs pg_sleep(%s)" % (CONNS, SLEEP_S))
    print("%-30s %9s %9s %9s %11s %8s" % ("page's query", "p50 ms", "p99 ms", "max ms", "messages/s", "p99 goal"))
    names = {"none": "none (baseline)", "async": "nerlo.js Database (async)", "sync": "ndb_ExecuteSQL (sync)"}
    for mode, (p50, p99, slowest, rate) in rows:
        goal = "<= 5" if mode == "async" else ""
        print("%-30s %9.2f %9.2f %9.1f %11.0f %8s" % (names[mode], p50, p99, slowest, rate, goal))
    figures = dict(rows)
    base = figures["none"]
    print("ratios to the baseline: async p99 %.2fx, max %.2fx; sync p99 %.2fx, max %.0fx" %
          (figures["async"][1] / base[1], figures["async"][2] / base[2], figures["sync"][1] / base[1],
           figures["sync"][2] / base[2]))


if __name__ == "__main__":
    main()
