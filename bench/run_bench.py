#!/usr/bin/env python3
"""Runs the echo benchmark matrix and prints one table (Markdown).

Every case runs against each server in the same round: the baseline (a bare
epoll echo written for speed alone), the peers (WebSocket only: Boost.Beast,
and uWebSockets when scripts/bench.sh built it from the user's checkout) and
ours (nerlo-host echo). Each server is started fresh for each run, pinned to one
core; the load generator runs on other cores. Rounds are interleaved (case by
case, the servers' order rotating), and each cell shows the median round.

Called by scripts/bench.sh, which builds the programs first.
"""

import argparse
import json
import os
import platform
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from loopback import free_port  # noqa: E402

KIB = 1024
MIB = 1024 * 1024
SIZES = [16, 4 * KIB, 64 * KIB, MIB]
CONNECTIONS = [1, 50, 200]
IN_FLIGHT = [1, 16]
# Cells where ours also runs with --blocking-sends ("ours-blocking"; "ours" queues, the echo's default).
BLOCKING_CONNECTIONS = 50
BLOCKING_SIZES = [16, 4 * KIB]
IN_FLIGHT_BUDGET = 64 * MIB  # cells with more payload in flight at once are left out
TCP_WIDTH = 8  # digits of the length field: 1 MiB needs 7
IDLE_SESSIONS = 10000
PEER_PROGRAMS = {"beast": "bench_beast_echo", "uws": "bench_uws_echo"}


def size_label(size):
    if size >= MIB:
        return "%dMiB" % (size // MIB)
    if size >= KIB:
        return "%dKiB" % (size // KIB)
    return "%dB" % size


def parse_result(line):
    return {k: (float(v) if re.fullmatch(r"-?[0-9.]+", v) else v)
            for k, v in (item.split("=", 1) for item in line.split() if "=" in item)}


class Bench:
    def __init__(self, args):
        self.args = args
        self.bin = args.bin
        self.server_cpu = args.server_cpu
        self.load_cpus = args.load_cpus
        self.peers = args.peers
        self.log_dir = tempfile.mkdtemp(prefix="nerlo-bench-logs-")
        # A raised priority keeps the rest of a busy machine off the pinned cores, where allowed.
        self.priority = ["nice", "-n", str(args.nice)] if args.nice and os.geteuid() == 0 else []

    def log(self, text):
        print(text, file=sys.stderr, flush=True)

    # ---- servers ----------------------------------------------------------

    def server_command(self, server, protocol, port, log_level=None, instances=None):
        b = self.bin
        if server == "baseline":
            command = [b + "/bench_echo_baseline", "--" + protocol, str(port)]
            if protocol == "tcp":
                command += ["--width", str(TCP_WIDTH)]
        elif server in PEER_PROGRAMS:
            command = [b + "/" + PEER_PROGRAMS[server], str(port)]
        elif instances:
            command = [b + "/bench_echo_instances", "--" + protocol, str(port), "--instances", str(instances)]
            if protocol == "tcp":
                command += ["--width", str(TCP_WIDTH)]
        else:
            command = [b + "/nerlo-host", "echo", "--%s-port" % protocol, str(port)]
            if server == "ours-blocking":
                command.append("--blocking-sends")
            if protocol == "tcp":
                command += ["--width", str(TCP_WIDTH)]
            if log_level:
                folder = tempfile.mkdtemp(dir=self.log_dir)
                command += ["--log-dir", folder, "--log-level", log_level]
        return command

    def start(self, command, cpus):
        process = subprocess.Popen(self.priority + ["taskset", "-c", cpus] + command, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, text=True)
        deadline = time.time() + 10
        while time.time() < deadline:
            ready, _, _ = select.select([process.stdout], [], [], 0.2)
            if ready:
                line = process.stdout.readline()
                if "listening" in line:
                    return process
                if not line:
                    break
        self.stop(process)
        raise RuntimeError("server did not start: " + " ".join(command))

    @staticmethod
    def stop(process):
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(timeout=3)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    # ---- load -------------------------------------------------------------

    def load(self, protocol, ports, pids, extra, cpus=None):
        pids = pids if isinstance(pids, list) else [pids]
        command = self.priority + ["taskset", "-c", cpus or self.load_cpus, self.bin + "/bench_load", "--" + protocol,
                                   "--port", ",".join(str(p) for p in ports),
                                   "--server-pid", ",".join(str(p) for p in pids)]
        if protocol == "tcp":
            command += ["--width", str(TCP_WIDTH)]
        command += [str(x) for x in extra]
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=900)
        lines = [line for line in done.stdout.splitlines() if line.startswith("mode=")]
        if not lines:
            raise RuntimeError("load generator failed: %s\n%s" % (" ".join(command), done.stderr))
        result = parse_result(lines[-1])
        result["exit"] = done.returncode
        return result

    def echo_run(self, case, server):
        port = free_port()
        process = self.start(self.server_command(server, case["protocol"], port, case.get("log")),
                             self.server_cpu)
        try:
            extra = ["--conns", case["conns"], "--size", case["size"], "--inflight", case["inflight"],
                     "--seconds", self.args.seconds, "--warmup", self.args.warmup] + case.get("load", [])
            result = self.load(case["protocol"], [port], process.pid, extra)
        finally:
            self.stop(process)
        if result.get("mismatches", 0):
            self.log("  MISMATCH: %s against %s: %d echoes differed" % (case["name"], server, result["mismatches"]))
        return result

    # ---- the matrix -------------------------------------------------------

    def servers(self, protocol):
        return ["baseline"] + (self.peers if protocol == "ws" else []) + ["ours"]

    def echo_cases(self):
        cases = []
        for protocol in ("ws", "tcp"):
            for conns in CONNECTIONS:
                for size in SIZES:
                    for inflight in IN_FLIGHT:
                        if conns * inflight * size > IN_FLIGHT_BUDGET:
                            continue
                        case = {"name": "%s %dx%s if%d" % (protocol, conns, size_label(size), inflight),
                                "protocol": protocol, "conns": conns, "size": size, "inflight": inflight}
                        # The blocking sends beside the queued ones where they differ most: one write per
                        # reply against one per session and round.
                        if conns == BLOCKING_CONNECTIONS and size in BLOCKING_SIZES:
                            case["servers"] = self.servers(protocol) + ["ours-blocking"]
                        cases.append(case)
            cases.append({"name": "%s 1000x16B burst" % protocol, "protocol": protocol, "conns": 1000,
                          "size": 16, "inflight": 1, "load": ["--threads", 4]})
            for level in ("ERROR", "INFO"):
                cases.append({"name": "%s 50x16B if1 log %s" % (protocol, level), "protocol": protocol,
                              "conns": 50, "size": 16, "inflight": 1, "log": level, "servers": ["ours"],
                              "against": "%s 50x16B if1" % protocol})
        for case in cases:
            case.setdefault("servers", self.servers(case["protocol"]))
        chosen = [c for c in cases if self.selected(c["name"])]
        wanted = {c.get("against") for c in chosen} - {c["name"] for c in chosen} - {None}
        return [c for c in cases if c in chosen or c["name"] in wanted]

    def selected(self, name):
        return not self.args.case or re.search(self.args.case, name)

    def run_matrix(self):
        cases = self.echo_cases()
        runs = {}
        for round_index in range(self.args.rounds):
            self.log("round %d of %d" % (round_index + 1, self.args.rounds))
            for case in cases:
                servers = case["servers"]
                shift = round_index % len(servers)
                for server in servers[shift:] + servers[:shift]:
                    result = self.echo_run(case, server)
                    runs.setdefault((case["name"], server), []).append(result)
                    self.log("  %-24s %-8s %10.0f msg/s  p50 %8.0f us  errors %d" % (
                        case["name"], server, result["msgs_per_s"], result["p50_us"], result["connect_errors"]))
        return cases, runs

    # ---- other cases ------------------------------------------------------

    def syscalls(self):
        """System calls per echo at 50 x 16 B, counted by perf over the measured window."""
        rows = []
        for protocol in ("ws", "tcp"):
            for server in self.servers(protocol):
                name = "%s syscalls 50x16B" % protocol
                if not self.selected(name):
                    continue
                port = free_port()
                process = self.start(self.server_command(server, protocol, port), self.server_cpu)
                counts = tempfile.NamedTemporaryFile(suffix=".perf", delete=False).name
                try:
                    during = "perf stat -x, -e raw_syscalls:sys_enter -p %d -o %s -- sleep 2" % (process.pid, counts)
                    result = self.load(protocol, [port], process.pid,
                                       ["--conns", 50, "--size", 16, "--inflight", 1, "--during", during])
                    total = self.perf_count(counts)
                    breakdown = ""
                    if server == "ours":
                        breakdown = self.strace_breakdown(protocol, port, process.pid)
                finally:
                    self.stop(process)
                    os.unlink(counts)
                per_echo = total / result["messages"] if total and result["messages"] else None
                rows.append({"case": name, "server": server, "per_echo": per_echo, "breakdown": breakdown})
                self.log("  %-24s %-8s %s system calls per echo %s" % (
                    name, server, "%.2f" % per_echo if per_echo else "?", breakdown))
        return rows

    @staticmethod
    def perf_count(path):
        try:
            with open(path) as f:
                for line in f:
                    fields = line.strip().split(",")
                    if len(fields) > 2 and "raw_syscalls:sys_enter" in line and fields[0].isdigit():
                        return int(fields[0])
        except OSError:
            pass
        return None

    def strace_breakdown(self, protocol, port, pid):
        """The calls per echo by name (strace -c over 2 s of load), the five most frequent."""
        if not shutil.which("strace"):
            return ""
        out = tempfile.NamedTemporaryFile(suffix=".strace", delete=False).name
        try:
            during = "timeout -s INT 2 strace -c -f -p %d -o %s >/dev/null 2>&1; true" % (pid, out)
            result = self.load(protocol, [port], pid, ["--conns", 50, "--size", 16, "--inflight", 1,
                                                       "--during", during])
            calls = {}
            with open(out) as f:
                for line in f:
                    fields = line.split()
                    if len(fields) >= 5 and fields[0][0].isdigit() and fields[-1] != "total":
                        calls[fields[-1]] = int(fields[3])
        except (OSError, RuntimeError, ValueError):
            return ""
        finally:
            os.unlink(out)
        if not result["messages"]:
            return ""
        top = sorted(calls.items(), key=lambda kv: -kv[1])[:5]
        return ", ".join("%s %.2f" % (name, count / result["messages"]) for name, count in top)

    def slow_readers(self):
        """nerlo-host demo with a client that never reads (bench/slow_reader.py), in each send mode."""
        rows = []
        if not self.selected("slow reader"):
            return rows
        seconds = 10 if self.args.quick else 60
        # The last row is the same load with B reading: what C's round trip is without a slow reader.
        for mode in ("queued", "blocking", "queued, B reads"):
            command = self.priority + [sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                                    "slow_reader.py"),
                                       "--bin", self.bin, "--seconds", str(seconds), "--server-cpu", self.server_cpu,
                                       "--load-cpus", self.load_cpus]
            if mode == "blocking":
                command.append("--blocking-sends")
            if mode.endswith("B reads"):
                command.append("--b-reads")
            done = subprocess.run(command, stdout=subprocess.PIPE, text=True, timeout=seconds + 120)
            result = parse_result(done.stdout.strip().splitlines()[-1]) if done.stdout.strip() else {}
            if not result:
                self.log("  slow reader %s: no result" % mode)
                continue
            rows.append({"mode": mode, "seconds": seconds, "result": result})
            self.log("  slow reader %-8s %s" % (mode, done.stdout.strip()))
        return rows

    def idle_sessions(self):
        """Server memory per idle upgraded WebSocket session and per closed one before the sweep."""
        rows = []
        for mode in ("idle", "churn"):
            name = "ws %s %d" % (mode, IDLE_SESSIONS)
            if not self.selected(name):
                continue
            for server in self.servers("ws"):
                port = free_port()
                process = self.start(self.server_command(server, "ws", port), self.server_cpu)
                try:
                    time.sleep(0.2)
                    result = self.load("ws", [port], process.pid,
                                       ["--mode", mode, "--conns", IDLE_SESSIONS, "--connect-concurrency", 64,
                                        "--connect-timeout", 10000])
                finally:
                    self.stop(process)
                per = result.get("bytes_per_session", result.get("bytes_per_closed_session"))
                rows.append({"case": name, "server": server, "bytes": per, "result": result})
                self.log("  %-24s %-8s %8.0f bytes per session  (%s)" % (
                    name, server, per, " ".join("%s=%s" % kv for kv in result.items())))
        return rows

    def log_writer(self):
        if not self.selected("log writer"):
            return None
        done = subprocess.run(self.priority + ["taskset", "-c", self.server_cpu, self.bin + "/bench_log_writer"],
                              stdout=subprocess.PIPE, text=True, timeout=300)
        result = parse_result(done.stdout.strip())
        self.log("  log writer: %s" % done.stdout.strip())
        return result

    def scaling(self):
        """1, 2, 4 and 8 echo instances on threads of their own, each with its own clients (50 connections,
        16 messages in flight, so that the servers and not the round trips set the pace). The baseline (as
        many processes) shows what the machine and the load generator allow; ours as as many nerlo-host
        processes shows what ours would reach if the instances in one process shared nothing."""
        rows = []
        cpus = sorted(os.sched_getaffinity(0))
        first = int(self.server_cpu.split(",")[0].split("-")[0])
        for instances in (1, 2, 4, 8):
            name = "ws scaling %d" % instances
            if not self.selected(name):
                continue
            server_cpus = [c for c in cpus if c >= first][:instances]
            load_cpus = [c for c in cpus if c not in server_cpus and c != 0] or cpus
            if len(server_cpus) < instances:
                self.log("  %s: only %d CPUs, left out" % (name, len(server_cpus)))
                continue
            server_set = ",".join(map(str, server_cpus))
            load_set = ",".join(map(str, load_cpus))
            row = {"case": name, "instances": instances}
            for server in ("baseline", "ours", "ours-processes"):
                rates = []
                for _ in range(self.args.rounds):
                    base = free_port()
                    while any(not self.port_free(base + i) for i in range(instances)):
                        base = free_port()
                    ports = [base + i for i in range(instances)]
                    if server == "ours":
                        processes = [self.start(self.server_command("ours", "ws", base, instances=instances),
                                                server_set)]
                    else:
                        kind = "baseline" if server == "baseline" else "ours"
                        processes = [self.start(self.server_command(kind, "ws", p), str(cpu))
                                     for p, cpu in zip(ports, server_cpus)]
                    try:
                        result = self.load("ws", ports, [p.pid for p in processes],
                                           ["--conns", 50 * instances, "--threads", instances, "--size", 16,
                                            "--inflight", 16, "--seconds", self.args.seconds, "--warmup",
                                            self.args.warmup, "--connect-concurrency", 8, "--connect-timeout",
                                            10000], cpus=load_set)
                    finally:
                        for p in processes:
                            self.stop(p)
                    rates.append((result["msgs_per_s"], result["server_cpu"]))
                row[server], row[server + " cpu"] = sorted(rates)[(len(rates) - 1) // 2]
                self.log("  %-24s %-14s %10.0f msg/s  server CPU %.0f %%"
                         % (name, server, row[server], row[server + " cpu"]))
            rows.append(row)
        return rows

    @staticmethod
    def port_free(port):
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
                return True
            except OSError:
                return False


# ---- the table --------------------------------------------------------------

def rate_text(result, size):
    if size >= 64 * KIB:
        return "%.0f MB/s" % result["mb_per_s"]
    return "{:,.0f}".format(result["msgs_per_s"])


def median_run(results):
    ordered = sorted(results, key=lambda r: r["msgs_per_s"])
    return ordered[(len(ordered) - 1) // 2]


def best_peer(name, runs):
    """The fastest peer of a case (its median round) and its rate, or (None, None) when no peer ran it."""
    rates = [(median_run(runs[(name, peer)])["msgs_per_s"], peer) for peer in PEER_PROGRAMS if (name, peer) in runs]
    if not rates:
        return None, None
    rate, peer = max(rates)
    return peer, rate


def echo_table(cases, runs):
    lines = ["| case | server | msgs/s or MB/s | ratio to baseline | ratio to best peer | p50 µs | p99 µs "
             "| server CPU % | connect errors | slowest connect ms | RSS KiB |",
             "|---|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|"]
    for case in cases:
        against = case.get("against")
        base_key = (against or case["name"], "baseline")
        base = median_run(runs[base_key])["msgs_per_s"] if base_key in runs else None
        best_name, best_rate = best_peer(against or case["name"], runs)
        for server in case["servers"]:
            key = (case["name"], server)
            if key not in runs:
                continue
            r = median_run(runs[key])
            ratio = "%.2f" % (r["msgs_per_s"] / base) if base else "—"
            if against and (against, "ours") in runs:
                off = median_run(runs[(against, "ours")])["msgs_per_s"]
                ratio += " (%.2f of log off)" % (r["msgs_per_s"] / off if off else 0)
            errors = int(r["connect_errors"])
            bad = int(r.get("mismatches", 0)) + int(r.get("dropped", 0))
            to_peer = ("%.2f (%s)" % (r["msgs_per_s"] / best_rate, best_name) if best_rate and server != "baseline"
                       else "—")
            lines.append("| %s | %s | %s | %s | %s | %.0f | %.0f | %.0f | %d%s | %.0f | %d |" % (
                case["name"], server, rate_text(r, case["size"]), ratio, to_peer, r["p50_us"], r["p99_us"],
                r["server_cpu"], errors, (" (+%d broken)" % bad) if bad else "", r["connect_ms"],
                r["server_rss_kb"]))
    return "\n".join(lines)


def machine_text():
    model = ""
    try:
        with open("/proc/cpuinfo") as f:
            model = next((line.split(":", 1)[1].strip() for line in f if line.startswith("model name")), "")
    except OSError:
        pass
    memory = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / 2 ** 30
    return "%s, %d CPUs, %.0f GiB, Linux %s" % (model or platform.processor(), os.cpu_count(), memory,
                                                platform.release())


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", required=True, help="folder of the built programs")
    parser.add_argument("--quick", action="store_true", help="one round of short windows")
    parser.add_argument("--case", help="only the cases whose name matches this regular expression")
    parser.add_argument("--rounds", type=int)
    parser.add_argument("--seconds", type=float)
    parser.add_argument("--warmup", type=float, default=0.3)
    parser.add_argument("--server-cpu", default="1", help="the core of the servers (default 1)")
    parser.add_argument("--load-cpus", help="the cores of the load generator (default: the next four)")
    parser.add_argument("--peers", default="beast", type=lambda text: [p for p in text.split(",") if p],
                        help="the peers to run, of %s (default beast)" % ",".join(PEER_PROGRAMS))
    parser.add_argument("--json", help="also write every run's results here")
    parser.add_argument("--nice", type=int, default=-10, help="niceness of the servers and the load (root only; 0: "
                        "leave it)")
    args = parser.parse_args()
    unknown = [p for p in args.peers if p not in PEER_PROGRAMS]
    if unknown:
        parser.error("unknown peer %s (known: %s)" % (",".join(unknown), ",".join(PEER_PROGRAMS)))
    args.rounds = args.rounds or (1 if args.quick else 3)
    args.seconds = args.seconds or (0.7 if args.quick else 1.5)
    if not args.load_cpus:
        first = int(args.server_cpu.split(",")[0].split("-")[0])
        count = os.cpu_count() or 2
        others = [c for c in range(count) if c != first]
        args.load_cpus = ",".join(map(str, [c for c in others if c > first][:4] or others))

    bench = Bench(args)
    started = time.time()
    try:
        cases, runs = bench.run_matrix()
        syscalls = bench.syscalls()
        slow = bench.slow_readers()
        idle = bench.idle_sessions()
        log_writer = bench.log_writer()
        scaling = bench.scaling()
    finally:
        shutil.rmtree(bench.log_dir, ignore_errors=True)

    out = ["Machine: %s. Servers on CPU %s, load generator on CPUs %s; %d round(s) of %.1f s windows, median shown; "
           "run took %.0f s." % (machine_text(), args.server_cpu, args.load_cpus, args.rounds, args.seconds,
                                 time.time() - started), ""]
    if cases:
        out += [echo_table(cases, runs), ""]
    if syscalls:
        out += ["| system calls per echo (50 x 16 B, 1 in flight) | server | calls | ours by name (strace) |",
                "|---|---|--:|---|"]
        out += ["| %s | %s | %s | %s |" % (r["case"], r["server"],
                                           "%.2f" % r["per_echo"] if r["per_echo"] else "?", r["breakdown"])
                for r in syscalls]
        out.append("")
    if slow:
        out += ["| a client that never reads (demo: A 200 KB texts 10/s, B never reads, C times its relayed text "
                "every 20 ms) | C round trip p50 ms | p99 ms | p99.9 ms | max ms | B closed after s | A missed "
                "| C missed |", "|---|--:|--:|--:|--:|--:|--:|--:|"]
        for r in slow:
            x = r["result"]
            out.append("| %s, %d s | %.1f | %.1f | %.1f | %.0f | %s | %d of %d | %d of %d |" % (
                r["mode"], r["seconds"], x["p50_ms"], x["p99_ms"], x["p999_ms"], x["max_ms"],
                "%.1f" % x["b_closed_s"] if x["b_closed_s"] >= 0 else "not closed", x["a_missed"], x["bulk_sent"],
                x["c_missed"], x["bulk_sent"]))
        out.append("")
    if idle:
        out += ["| sessions (10,000 WebSocket) | server | bytes per session (server RSS) | connect errors | seconds |",
                "|---|---|--:|--:|--:|"]
        out += ["| %s | %s | %.0f | %d | %s |" % (
            r["case"], r["server"], r["bytes"], r["result"]["connect_errors"],
            "%.1f" % (r["result"]["seconds"] if "seconds" in r["result"] else r["result"]["connect_ms"] / 1000))
            for r in idle]
        out += ["", "idle: sessions opened (64 connects pending per thread) and held, RSS growth per session; churn: "
                "sessions opened, upgraded and closed one after another, RSS growth per closed session (the sweep "
                "removes closed sessions older than 5 s, so a churn slower than that keeps fewer of them)."]
        out.append("")
    if log_writer:
        out += ["| log writer alone | lines/s | baseline (one write per line) | ratio |", "|---|--:|--:|--:|",
                "| INFO, %d-byte lines | {:,.0f} | {:,.0f} | %.2f |".format(
                    log_writer["lines_per_s"], log_writer["baseline_lines_per_s"]) % (
                    log_writer["bytes_per_line"], log_writer["ratio"]), ""]
    if scaling:
        def per_cpu(row, server):
            return row[server] / max(row[server + " cpu"], 1)

        out += ["| WebSocket echo instances (50 x 16 B, 16 in flight each) | baseline, as many processes | ours, "
                "threads of one process | ours, as many nerlo-host processes |", "|---|--:|--:|--:|"]
        for r in scaling:
            cells = []
            for server in ("baseline", "ours", "ours-processes"):
                one = scaling[0] if scaling[0]["instances"] == 1 else None
                up = "%.2fx" % (r[server] / one[server]) if one else "—"
                efficiency = ", %.2f" % (per_cpu(r, server) / per_cpu(one, server)) if one else ""
                cells.append("{:,.0f} ({}) at {:.0f} % CPU{}".format(r[server], up, r[server + " cpu"], efficiency))
            out.append("| %d | %s |" % (r["instances"], " | ".join(cells)))
        out += ["", "Each cell: messages per second (speed-up over one instance) at the servers' summed CPU, and the "
                "messages per CPU-second against one instance's: below 1 means the instances cost each other CPU "
                "(shared locks, cache lines); a CPU sum below 100 % per instance means the machine or the load "
                "generator held them back."]
        out.append("")
    print("\n".join(out))
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"runs": {"%s|%s" % k: v for k, v in runs.items()}, "syscalls": syscalls, "idle": idle,
                       "log_writer": log_writer, "scaling": scaling}, f, indent=1)
    broken = any(r.get("mismatches", 0) for results in runs.values() for r in results)
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
