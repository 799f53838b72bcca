"""nerlo-host echo on a free loopback port, for the conformance cases and the
client matrix; logs go to a private folder."""
import atexit
import os
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from loopback import free_port  # noqa: E402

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
