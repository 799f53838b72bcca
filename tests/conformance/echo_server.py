"""An echo server on a free loopback port, for the conformance cases and the
client matrix: nerlo-host echo (logs in a private folder), or for the matrix
also the echo page of nerlo-shell."""
import atexit
import os
import signal
import subprocess
import sys
import tempfile
import threading
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from loopback import free_port  # noqa: E402
from ws_wire import Connection, frame  # noqa: E402

GUARD = 30  # seconds before a server that neither starts nor ends fails (a hang guard)

# Messages above this many bytes are refused with close status 1009, so the
# limit cases and a client's "server closes first" cost a few MiB, not 2 GiB.
MESSAGE_LIMIT = 2 * 1024 * 1024


class EchoServer:
    def __init__(self, host=None):
        self.port = free_port()
        self.logs = tempfile.TemporaryDirectory(prefix="nerlo-conformance-")
        env = dict(os.environ, NERLO_WS_MAX_MESSAGE_BYTES=str(MESSAGE_LIMIT))
        self.proc = subprocess.Popen(
            [host or os.environ["NERLO_HOST"], "echo", "--ws-port", str(self.port), "--log-dir", self.logs.name,
             "--log-level", "ERROR"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True, env=env)
        atexit.register(self.proc.kill)
        line = self.proc.stdout.readline()
        if "listening on port" not in line:
            raise AssertionError("nerlo-host echo did not start: %s %s" % (line, self.proc.stderr.read()))

    def stop(self):
        """Stops the host; fails when it did not end cleanly."""
        self.proc.send_signal(signal.SIGTERM)
        out, err = self.proc.communicate(timeout=20)
        self.logs.cleanup()
        if self.proc.returncode != 0 or "Sanitizer" in err or "runtime error" in err:
            raise AssertionError("nerlo-host ended with %d: %s" % (self.proc.returncode, err))


class ShellEchoServer:
    """nerlo-shell --test on shell_echo/index.html ($NERLO_SHELL, under a display
    such as xvfb-run's): the page echoes through the shell's page API, and
    stop() tells it on its control port to stop its server and end the shell."""

    def __init__(self):
        self.port, self.control_port = free_port(), free_port()
        page = "file://%s?%s" % (urllib.parse.quote(os.path.join(HERE, "shell_echo", "index.html")),
                                 urllib.parse.urlencode({"port": self.port, "control": self.control_port}))
        self.proc = subprocess.Popen([os.environ["NERLO_SHELL"], "--test", "--timeout", "600", page],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                     text=True, encoding="utf-8", errors="replace")
        atexit.register(self.proc.kill)
        self.errors = []
        self._error_reader = threading.Thread(target=lambda: self.errors.extend(self.proc.stderr), daemon=True)
        self._error_reader.start()
        started = threading.Event()
        self.lines = []

        def read():
            for line in self.proc.stdout:
                self.lines.append(line)
                if "listening on port" in line:
                    started.set()
            started.set()

        self._reader = threading.Thread(target=read, daemon=True)
        self._reader.start()
        if not started.wait(GUARD) or self.proc.poll() is not None:
            self.proc.kill()
            raise AssertionError("the echo page did not start: %s %s" % ("".join(self.lines), self.output()))

    def output(self):
        self._error_reader.join(GUARD)
        return "".join(self.errors)

    def stop(self):
        """Stops the page's server and the shell; fails when the shell did not end cleanly."""
        control = Connection(self.control_port)
        control.upgrade()
        control.send(frame(0x1, b"stop"))
        self.proc.wait(GUARD)
        control.close()
        self._reader.join(GUARD)
        err = self.output()
        self.proc.stdout.close()
        self.proc.stderr.close()
        if self.proc.returncode != 0 or "Sanitizer" in err or "runtime error" in err:
            raise AssertionError("nerlo-shell ended with %d: %s%s" % (self.proc.returncode, "".join(self.lines), err))
