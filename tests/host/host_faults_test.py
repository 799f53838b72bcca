#!/usr/bin/env python3
"""nerlo-host under the faults a server meets in the field, with real processes,
limits and signals: a log at the file-size limit, a host killed with SIGKILL while
it logs, a descriptor limit far below its clients. In each the host must keep
serving (or its log must stay readable) and stop cleanly afterwards."""

import os
import re
import resource
import signal
import socket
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


if __name__ == "__main__":
    unittest.main()
