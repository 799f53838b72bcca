#!/usr/bin/env python3
"""The slow-reader case: `nerlo-host demo` with three WebSocket clients. A sends
200 KB texts (ten a second) and reads what comes back, B upgrades and never
reads, C sends a short text every 20 ms and times how long until its own
relayed text comes back. Reports C's round trip (p50, p99, p99.9, max), when B's
session ended (the "leave" line the room sends the others) and what A and C
missed of what was relayed to them.

Usage: bench/slow_reader.py --bin DIR [--seconds S] [--blocking-sends] [--b-reads]
            [--server-cpu N] [--load-cpus LIST]
  --b-reads   B reads everything (the same load without a slow reader, for comparison)
Prints one line of key=value pairs; run_bench.py runs it for both send modes.
"""

import argparse
import multiprocessing
import os
import re
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from loopback import free_port  # noqa: E402

BULK_SIZE = 200 * 1000
BULK_INTERVAL = 0.1
PROBE_INTERVAL = 0.02
UPGRADE = (b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")


class Client:
    """A WebSocket client on a blocking socket: texts out (masked with a zero
    key, which leaves the bytes as they are), the server's frames in."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.sock.sendall(UPGRADE)
        self.buffer = bytearray()
        while b"\r\n\r\n" not in self.buffer:
            self.buffer += self.sock.recv(4096)
        del self.buffer[:self.buffer.index(b"\r\n\r\n") + 4]
        self.lock = threading.Lock()

    def send_text(self, payload):
        n = len(payload)
        if n > 65535:
            head = struct.pack(">BBQ", 0x81, 0x80 | 127, n)
        elif n > 125:
            head = struct.pack(">BBH", 0x81, 0x80 | 126, n)
        else:
            head = struct.pack(">BB", 0x81, 0x80 | n)
        with self.lock:
            self.sock.sendall(head + b"\0\0\0\0" + payload)

    def _need(self, count):
        while len(self.buffer) < count:
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                raise EOFError
            self.buffer += chunk

    def read_frame(self):
        self._need(2)
        length = self.buffer[1] & 0x7F
        start = 2
        if length == 126:
            self._need(4)
            length, start = struct.unpack_from(">H", self.buffer, 2)[0], 4
        elif length == 127:
            self._need(10)
            length, start = struct.unpack_from(">Q", self.buffer, 2)[0], 10
        self._need(start + length)
        payload = bytes(self.buffer[start:start + length])
        del self.buffer[:start + length]
        return payload


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * p))] if ordered else 0.0


def run(args):
    port = free_port()
    logs = tempfile.mkdtemp(prefix="nerlo-slow-reader-")
    command = ["taskset", "-c", args.server_cpu, os.path.join(args.bin, "nerlo-host"), "demo", "--ws-port",
               str(port), "--tcp-port", str(free_port()), "--log-dir", logs]
    if args.blocking_sends:
        command.append("--blocking-sends")
    os.sched_setaffinity(0, {int(c) for c in args.load_cpus.split(",")})
    with tempfile.TemporaryFile() as out:
        demo = subprocess.Popen(command, stdout=out, stderr=subprocess.STDOUT)
        try:
            deadline = time.time() + 10
            while True:
                try:
                    socket.create_connection(("127.0.0.1", port)).close()
                    break
                except OSError:
                    if time.time() > deadline:
                        raise RuntimeError("the demo did not start")
                    time.sleep(0.05)
            return measure(port, args.seconds, args.b_reads)
        finally:
            demo.terminate()
            demo.wait(timeout=20)


def drain(client):
    try:
        while client.sock.recv(1 << 20):
            pass
    except OSError:
        pass


BULK = re.compile(rb'"text":"bulk-(\d+)-')


def run_a(port, seconds, results):
    """Client A, in a process of its own so that its work on the large texts
    never holds up C's timing (one interpreter lock per process)."""
    a = Client(port)
    got = set()
    sent = [0]
    stop = threading.Event()

    def reader():
        try:
            while True:
                m = BULK.search(a.read_frame()[:200])
                if m:
                    got.add(int(m.group(1)))
        except (EOFError, OSError):
            pass

    threading.Thread(target=reader, daemon=True).start()
    next_at = time.monotonic()
    started = next_at
    while time.monotonic() - started < seconds and not stop.is_set():
        a.send_text(b"bulk-%d-" % sent[0] + b"x" * BULK_SIZE)
        sent[0] += 1
        next_at += BULK_INTERVAL
        time.sleep(max(0.0, next_at - time.monotonic()))
    settle = time.monotonic() + 10
    while len(got) < sent[0] and time.monotonic() < settle:
        time.sleep(0.05)
    results.put((sent[0], len(got)))
    a.sock.close()


def measure(port, seconds, b_reads):
    results = multiprocessing.Queue()
    a = multiprocessing.Process(target=run_a, args=(port, seconds, results))
    a.start()
    b, c = Client(port), Client(port)
    if b_reads:
        threading.Thread(target=drain, args=(b,), daemon=True).start()
    b_label = b'"who":"ws 127.0.0.1:%d"' % b.sock.getsockname()[1]
    started = time.monotonic()
    rtts = []
    c_bulk = set()
    b_left_at = [None]

    def note(head):
        m = BULK.search(head)
        if m:
            c_bulk.add(int(m.group(1)))
        elif b_left_at[0] is None and b'"type":"leave"' in head and b_label in head:
            b_left_at[0] = time.monotonic() - started

    probe = 0
    while time.monotonic() - started < seconds:
        marker = b"probe-%d-end" % probe
        sent_at = time.monotonic()
        c.send_text(marker)
        while True:
            head = c.read_frame()[:300]
            if marker in head:
                break
            note(head)
        rtts.append((time.monotonic() - sent_at) * 1000)
        probe += 1
        time.sleep(max(0.0, PROBE_INTERVAL - (time.monotonic() - sent_at)))
    # What A sent last needs a moment to come back to A and C.
    bulk_sent, a_got = results.get(timeout=30)
    a.join()
    settle = time.monotonic() + 10
    c.sock.settimeout(0.5)
    while time.monotonic() < settle and len(c_bulk) < bulk_sent:
        try:
            note(c.read_frame()[:300])
        except (socket.timeout, EOFError, OSError):
            continue
    for client in (b, c):
        client.sock.close()
    return {"probes": len(rtts), "p50_ms": percentile(rtts, 0.5), "p99_ms": percentile(rtts, 0.99),
            "p999_ms": percentile(rtts, 0.999), "max_ms": max(rtts) if rtts else 0.0,
            "bulk_sent": bulk_sent, "a_missed": bulk_sent - a_got, "c_missed": bulk_sent - len(c_bulk),
            "b_closed_s": b_left_at[0] if b_left_at[0] is not None else -1}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", required=True, help="folder of the built programs")
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--blocking-sends", action="store_true")
    parser.add_argument("--b-reads", action="store_true")
    parser.add_argument("--server-cpu", default="1")
    parser.add_argument("--load-cpus", default="2,3")
    result = run(parser.parse_args())
    print(" ".join("%s=%s" % (k, "%.2f" % v if isinstance(v, float) else v) for k, v in result.items()))


if __name__ == "__main__":
    main()
