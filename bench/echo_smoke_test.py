#!/usr/bin/env python3
"""The echo benchmark's programs work, not how fast: the load generator runs
briefly against the baseline servers and nerlo-host echo, over WebSocket and
the length-prefixed TCP messages, with a short and a long message, and every
echoed byte must come back as sent on every connection. A server that alters
one byte must be caught.

Usage: echo_smoke_test.py BIN_DIR   (the folder of bench_load and nerlo-host)
"""

import os
import select
import socket
import subprocess
import sys
import threading
import unittest
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from loopback import free_port  # noqa: E402

BIN = None
WIDTH = "8"


class Server:
    """A server process, stopped on leaving the with block."""

    def __init__(self, command):
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def __enter__(self):
        ready, _, _ = select.select([self.process.stdout], [], [], 20)
        line = self.process.stdout.readline() if ready else ""
        if "listening" not in line:
            self.process.kill()
            raise AssertionError("server did not start: %r %s" % (line, self.process.stderr.read()))
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def load(protocol, port, *extra):
    command = [os.path.join(BIN, "bench_load"), "--" + protocol, "--port", str(port), "--width", WIDTH,
               "--seconds", "0.4", "--warmup", "0.1", "--threads", "2", "--strict"] + [str(x) for x in extra]
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
    result = dict(item.split("=", 1) for item in done.stdout.split() if "=" in item)
    return done.returncode, result, done.stdout + done.stderr


def server_command(server, protocol, port):
    if server == "baseline":
        return [os.path.join(BIN, "bench_echo_baseline"), "--" + protocol, str(port), "--width", WIDTH]
    return [os.path.join(BIN, "nerlo-host"), "echo", "--%s-port" % protocol, str(port), "--width", WIDTH]


class EchoSmokeTest(unittest.TestCase):
    def test_every_byte_comes_back(self):
        # size, connections, messages in flight: one of each frame-length form (7-bit, 16-bit, 64-bit).
        shapes = [(16, 6, 4), (300, 2, 3), (70000, 2, 2)]
        for server in ("baseline", "ours"):
            for protocol in ("ws", "tcp"):
                port = free_port()
                with Server(server_command(server, protocol, port)):
                    for size, conns, inflight in shapes:
                        with self.subTest(server=server, protocol=protocol, size=size):
                            code, result, output = load(protocol, port, "--conns", conns, "--size", size,
                                                        "--inflight", inflight)
                            self.assertEqual(code, 0, output)
                            self.assertEqual(result["mismatches"], "0", output)
                            self.assertEqual(result["ready"], str(conns), output)
                            self.assertGreater(float(result["messages"]), 0, output)

    def test_an_altered_byte_is_caught(self):
        listener = socket.socket()
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", 0))
        listener.listen(8)
        port = listener.getsockname()[1]

        def serve(conn):
            # Echoes the stream with byte 205 changed: the sixth letter of the ninth message (24 bytes each).
            seen = 0
            with conn:
                while True:
                    data = conn.recv(65536)
                    if not data:
                        return
                    if seen <= 205 < seen + len(data):
                        data = bytearray(data)
                        data[205 - seen] ^= 0x01
                    seen += len(data)
                    conn.sendall(bytes(data))

        def accept():
            while True:
                try:
                    conn, _ = listener.accept()
                except OSError:
                    return
                threading.Thread(target=serve, args=(conn,), daemon=True).start()

        threading.Thread(target=accept, daemon=True).start()
        try:
            code, result, output = load("tcp", port, "--conns", 1, "--size", 16)
        finally:
            listener.close()
        self.assertEqual(code, 1, output)
        self.assertEqual(result.get("mismatches"), "1", output)


if __name__ == "__main__":
    BIN = sys.argv.pop(1)
    unittest.main()
