#!/usr/bin/env python3
"""nerlo-host under the faults a server meets in the field, with real processes,
limits and signals: a log at the file-size limit, a host killed with SIGKILL while
it logs, a descriptor limit far below its clients, peers that stall inside a
message or claim a huge one. In each the host must keep serving (or its log must
stay readable) and stop cleanly afterwards."""

import os
import re
import resource
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import unittest
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from loopback import free_port  # noqa: E402

HOST = os.environ.get("NERLO_HOST", "")
LOGCAT = os.environ.get("NERLO_LOGCAT", "")
GUARD = 30  # seconds before a hung exchange fails the test (a hang guard, not a timing check)
LINE_START = re.compile(r"^\d{4}/\d\d/\d\d=\d\d:\d\d:\d\d\.\d{3} \[(DEBUG|INFO |WARN |ERROR|FATAL)\] ")


def with_limit(which, soft):
    def apply():
        hard = resource.getrlimit(which)[1]
        resource.setrlimit(which, (soft, hard))
    return apply


def start_host(args, preexec_fn=None):
    """nerlo-host running args, returned once it printed that it listens."""
    proc = subprocess.Popen([HOST] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                            text=True, preexec_fn=preexec_fn)
    for line in proc.stdout:
        if "listening" in line:
            threading.Thread(target=proc.stdout.read, daemon=True).start()  # never let its output block it
            return proc
    err = proc.stderr.read()
    proc.wait()
    if "cannot load plug-in" in err:
        raise unittest.SkipTest("plug-in not built yet: " + err.strip())
    raise AssertionError("nerlo-host did not start: %s (exit %s)" % (err, proc.returncode))


def stop_host(test, proc):
    proc.send_signal(signal.SIGTERM)
    _, err = proc.communicate(timeout=GUARD)
    test.assertEqual(proc.returncode, 0, "nerlo-host ended with %d: %s" % (proc.returncode, err))


def tcp_message(text):
    data = text.encode()
    return str(len(data)).zfill(4).encode() + data


def tcp_exchange(sock, text):
    sock.sendall(tcp_message(text))
    expected = tcp_message(text)
    got = b""
    while len(got) < len(expected):
        chunk = sock.recv(len(expected) - len(got))
        if not chunk:
            raise AssertionError("the host closed the session after %d bytes" % len(got))
        got += chunk
    return got == expected


def tcp_connect(port):
    return socket.create_connection(("127.0.0.1", port), timeout=GUARD)


def logcat(path):
    proc = subprocess.run([LOGCAT, path], capture_output=True, text=True, timeout=GUARD)
    return proc.returncode, proc.stdout, proc.stderr


class FileSizeLimitTest(unittest.TestCase):
    def test_a_log_at_the_file_size_limit_cuts_lines_and_the_host_serves_on(self):
        limit = 64 * 1024
        port = free_port()
        with tempfile.TemporaryDirectory() as folder:
            # At DEBUG every message is hex-dumped: the log passes 64 KiB after a few dozen.
            proc = start_host(["echo", "--tcp-port", str(port), "--log-dir", folder, "--log-level", "DEBUG"],
                              with_limit(resource.RLIMIT_FSIZE, limit))
            with tcp_connect(port) as client:
                for i in range(400):
                    self.assertTrue(tcp_exchange(client, "%04d " % i + "x" * 300), "message %d" % i)
            stop_host(self, proc)
            names = os.listdir(folder)
            self.assertEqual(len(names), 1, names)
            path = os.path.join(folder, names[0])
            self.assertEqual(os.path.getsize(path), limit)
            code, text, err = logcat(path)
        self.assertEqual(code, 0, err)
        self.assertIn("Data Length = ", text)


class KilledWhileLoggingTest(unittest.TestCase):
    def test_a_log_cut_by_sigkill_reads_whole_but_its_last_line(self):
        for extra in ([], ["--log-encode"]):
            with self.subTest(extra), tempfile.TemporaryDirectory() as folder:
                port = free_port()
                proc = start_host(["echo", "--tcp-port", str(port), "--log-dir", folder, "--log-level", "DEBUG"] +
                                  extra)
                with tcp_connect(port) as client:
                    for i in range(300):
                        tcp_exchange(client, "%04d " % i + "y" * 200)
                    # Messages still on their way while the host dies: it is killed mid-write as likely as not.
                    for i in range(300):
                        client.sendall(tcp_message("late %04d" % i))
                    proc.kill()
                    proc.communicate(timeout=GUARD)
                self.assertEqual(proc.returncode, -signal.SIGKILL)
                path = os.path.join(folder, os.listdir(folder)[0])
                code, text, err = logcat(path)
                self.assertEqual(code, 0, err)
                lines = text.splitlines()
                self.assertGreater(len(lines), 300 * 4)
                # Every line but the last is a whole line: a log line, a dump's rule or one of its data rows.
                for number, line in enumerate(lines[:-1]):
                    self.assertTrue(LINE_START.match(line) or line == "=" * 78 or re.match(r"^\d{16}  ", line),
                                    "line %d: %r" % (number, line[:100]))


class DescriptorLimitTest(unittest.TestCase):
    def test_a_full_descriptor_table_keeps_the_session_it_has_and_recovers(self):
        port = free_port()
        proc = start_host(["echo", "--tcp-port", str(port)], with_limit(resource.RLIMIT_NOFILE, 64))
        with tcp_connect(port) as established:
            self.assertTrue(tcp_exchange(established, "before"))
            crowd = []
            try:
                # Far more clients than the host has descriptors: the kernel queues them; the host takes what it can.
                for _ in range(300):
                    crowd.append(tcp_connect(port))
                self.assertTrue(tcp_exchange(established, "while full"))
            finally:
                for sock in crowd:
                    sock.close()
            # Once the crowd has gone, new clients are served again.
            for i in range(5):
                with tcp_connect(port) as late:
                    self.assertTrue(tcp_exchange(late, "after %d" % i))
            self.assertTrue(tcp_exchange(established, "still here"))
        stop_host(self, proc)


def ws_connect(port):
    """A raw WebSocket session past its handshake."""
    sock = tcp_connect(port)
    sock.sendall(b"GET / HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
    reply = b""
    while b"\r\n\r\n" not in reply:
        chunk = sock.recv(4096)
        if not chunk:
            raise AssertionError("no handshake reply: %r" % reply)
        reply += chunk
    assert reply.startswith(b"HTTP/1.1 101 "), reply
    return sock


def frame_header(n, mask_bit, opcode=0x1):
    if n <= 125:
        length = bytes([mask_bit | n])
    elif n <= 0xFFFF:
        length = bytes([mask_bit | 126]) + struct.pack(">H", n)
    else:
        length = bytes([mask_bit | 127]) + struct.pack(">Q", n)
    return bytes([0x80 | opcode]) + length


def ws_frame(payload):
    """A masked client text frame (a zero key, so the payload goes as it is)."""
    return frame_header(len(payload), 0x80) + b"\0\0\0\0" + payload


def read_to_end(sock):
    """Everything the host sends until it closes the connection."""
    got = b""
    while True:
        chunk = sock.recv(4096)
        if not chunk:
            return got
        got += chunk


def close_frame(status):
    return b"\x88\x02" + struct.pack(">H", status)


class PeerLimitsTest(unittest.TestCase):
    """--max-message and --stall-timeout reach the servers; by default a claimed
    2^31 - 1 bytes is over the 64 MiB limit."""

    def test_a_message_over_the_maximum_ends_its_session_and_others_are_served(self):
        for extra, fits, over in ((["--max-message", "16"], b"m" * 16, b"m" * 17),
                                  ([], b"m" * 1000, None)):
            with self.subTest(extra):
                ws_port, tcp_port = free_port(), free_port()
                ws_host = start_host(["echo", "--ws-port", str(ws_port)] + extra)
                tcp_host = start_host(["echo", "--tcp-port", str(tcp_port), "--width", "10"] + extra)
                with ws_connect(ws_port) as ws, tcp_connect(tcp_port) as tcp:
                    ws.sendall(ws_frame(fits))
                    echoed = frame_header(len(fits), 0)
                    got = b""
                    while len(got) < len(echoed) + len(fits):
                        got += ws.recv(65536)
                    self.assertEqual(got, echoed + fits)
                    tcp.sendall(str(len(fits)).zfill(10).encode() + fits)
                    got = b""
                    while len(got) < 10 + len(fits):
                        got += tcp.recv(65536)
                    self.assertEqual(got[10:], fits)
                claims = [ws_frame(over)] if over else []
                # A header that claims 2^31 - 1 bytes and sends four of them.
                claims.append(b"\x81\xff" + struct.pack(">Q", 2**31 - 1) + b"\0\0\0\0abcd")
                for claim in claims:
                    with ws_connect(ws_port) as ws:
                        ws.sendall(claim)
                        self.assertEqual(read_to_end(ws), close_frame(1009))
                tcp_claims = [str(len(over)).zfill(10).encode() + over] if over else []
                tcp_claims.append(b"2147483647abcd")
                for claim in tcp_claims:
                    with tcp_connect(tcp_port) as tcp:
                        tcp.sendall(claim)
                        self.assertEqual(read_to_end(tcp), b"")
                stop_host(self, ws_host)
                stop_host(self, tcp_host)

    def test_a_peer_stalled_inside_a_frame_or_message_is_closed(self):
        ws_port, tcp_port = free_port(), free_port()
        ws_host = start_host(["echo", "--ws-port", str(ws_port), "--stall-timeout", "1"])
        tcp_host = start_host(["echo", "--tcp-port", str(tcp_port), "--stall-timeout", "1"])
        with ws_connect(ws_port) as ws, tcp_connect(tcp_port) as tcp:
            ws.sendall(ws_frame(b"hello")[:4])
            tcp.sendall(b"0005he")
            # The guard of the sockets' time-out bounds the wait; no time is measured.
            self.assertEqual(read_to_end(ws), close_frame(1008))
            self.assertEqual(read_to_end(tcp), b"")
        with tcp_connect(tcp_port) as tcp:
            self.assertTrue(tcp_exchange(tcp, "served on"))
        stop_host(self, ws_host)
        stop_host(self, tcp_host)


if __name__ == "__main__":
    unittest.main()
