#!/usr/bin/env python3
"""nerlo-shell in test mode on the test pages, with real peers: python
websockets clients, raw TCP clients and a local HTTP server for another origin.
Run under xvfb-run; each class is one ctest case."""

import asyncio
import http.server
import os
import queue
import socket
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.parse
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from loopback import free_port, read_tcp_frame, tcp_frame  # noqa: E402
from db_servers import database_servers  # noqa: E402

SHELL = os.environ.get("NERLO_SHELL", "")
PAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pages")
GUARD = 30  # seconds before a hung exchange fails the test (a hang guard, not a timing check)

try:
    import websockets
    import websockets.client
except ImportError:  # the Debian package python3-websockets is missing
    websockets = None


def page_uri(name, **params):
    uri = "file://" + urllib.parse.quote(os.path.join(PAGES, name))
    return uri + ("?" + urllib.parse.urlencode(params) if params else "")


class Shell:
    """nerlo-shell --test on one page; its stdout lines are read as they come."""

    def __init__(self, page, *options, timeout=GUARD, env=None):
        self.proc = subprocess.Popen([SHELL, "--test", "--timeout", str(timeout), *options, page],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                     text=True, encoding="utf-8", errors="replace", env=env)
        self.lines = []
        self._queue = queue.Queue()
        self._errors = []
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self._error_reader = threading.Thread(target=lambda: self._errors.extend(self.proc.stderr), daemon=True)
        self._error_reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self._queue.put(line.rstrip("\n"))
        self._queue.put(None)

    def wait_for(self, text):
        """Returns the first stdout line containing text; fails when the shell ends first."""
        while True:
            try:
                line = self._queue.get(timeout=GUARD)
            except queue.Empty:
                raise AssertionError("no line with %r within %d s; so far: %s" % (text, GUARD, self.lines))
            if line is None:
                self.proc.wait(GUARD)
                self._error_reader.join(GUARD)
                raise AssertionError("shell ended before %r: %s\n%s" % (text, self.lines, "".join(self._errors)))
            self.lines.append(line)
            if text in line:
                return line

    def finish(self):
        """Waits for the exit; returns (exit code, stdout, stderr)."""
        try:
            self.proc.wait(timeout=GUARD)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self._reader.join(GUARD)
        self._error_reader.join(GUARD)
        err = "".join(self._errors)
        self.proc.stdout.close()
        self.proc.stderr.close()
        while not self._queue.empty():
            line = self._queue.get()
            if line is not None:
                self.lines.append(line)
        return self.proc.returncode, "\n".join(self.lines), err

    def kill(self):
        self.proc.kill()
        return self.finish()


class ShellTest(unittest.TestCase):
    def setUp(self):
        if not SHELL or not os.path.exists(SHELL):
            self.skipTest("nerlo-shell is not built")

    def assertPassed(self, shell, code=0):
        rc, out, err = shell.finish()
        self.assertEqual(rc, code, "exit %d\nstdout:\n%s\nstderr:\n%s" % (rc, out, err))
        self.assertNotIn("Sanitizer", err)
        self.assertNotIn("runtime error", err)
        return out


class ExportsTest(ShellTest):
    """Every export is reachable and gives its results, the null handle included."""

    def test_exports(self):
        shell = Shell(page_uri("exports.html", ws=free_port(), tcp=free_port()))
        self.assertIn("all checks held", self.assertPassed(shell))


class EventsTest(ShellTest):
    """Connected, data and closed events of both servers reach the page in order,
    with every field; the page's answers reach the clients."""

    def test_events_in_order(self):
        if websockets is None:
            self.skipTest("python3-websockets missing")
        ws_port, tcp_port = free_port(), free_port()
        shell = Shell(page_uri("events.html", ws=ws_port, tcp=tcp_port))
        shell.wait_for("ready")
        texts = ["eins 안녕", "zwei 😀"]

        async def ws_client():
            async with websockets.client.connect("ws://127.0.0.1:%d/" % ws_port) as client:
                port = client.transport.get_extra_info("sockname")[1]
                answers = []
                for text in texts:
                    await client.send("from:%d %s" % (port, text))
                    answers.append(await asyncio.wait_for(client.recv(), GUARD))
                return port, answers

        port, answers = asyncio.run(ws_client())
        self.assertEqual(answers, ["echo from:%d %s" % (port, t) for t in texts])
        with socket.create_connection(("127.0.0.1", tcp_port), timeout=GUARD) as tcp:
            port = tcp.getsockname()[1]
            for text in texts:
                tcp.sendall(tcp_frame("from:%d %s" % (port, text), 4))
                self.assertEqual(read_tcp_frame(tcp, 4), "echo from:%d %s" % (port, text))
        self.assertIn("all checks held", self.assertPassed(shell))


class Utf16Test(ShellTest):
    """Texts cross unit for unit: Korean, emoji and lone surrogates."""

    def test_texts(self):
        if websockets is None:
            self.skipTest("python3-websockets missing")
        port = free_port()
        text = "안녕하세요 😀 é ∑ 𝄞"
        shell = Shell(page_uri("utf16.html", ws=port, text=text))
        shell.wait_for("ready")

        async def client():
            async with websockets.client.connect("ws://127.0.0.1:%d/" % port) as ws:
                await ws.send(text)
                return await asyncio.wait_for(ws.recv(), GUARD)

        self.assertEqual(asyncio.run(client()), text)
        self.assertIn("all checks held", self.assertPassed(shell))


class HandlesTest(ShellTest):
    """Unknown, foreign and destroyed handles are the null handle; a new document
    ends the instances of the one before."""

    def test_handles(self):
        shell = Shell(page_uri("handles.html", ws=free_port(), tcp=free_port()))
        self.assertIn("all checks held", self.assertPassed(shell))


class AlertTest(ShellTest):
    """The database library's alert is printed (and dismissed) in test mode."""

    def test_alert(self):
        out = self.assertPassed(Shell(page_uri("alert.html")))
        alerts = [line for line in out.splitlines() if line.startswith("alert [")]
        self.assertEqual(alerts, ["alert [NerloDatabase]: 해당 데이터베이스의 ODBC드라이버를 찾을 수 없습니다. "
                                  "ODBC드라이버 설치후 다시 연결하여 주십시요."])


class DatabaseModuleTest(ShellTest):
    """nerlo.js's Database on the test PostgreSQL, with rows fetched in pieces:
    rows as objects, large-text parameters, transactions that commit or roll
    back, a refused statement, a result cut mid-fetch."""

    def test_database_module(self):
        servers = database_servers()
        if servers is None:
            self.skipTest("no test PostgreSQL: run under ctest (fixture db_servers_start)")
        driver = "/usr/lib/%s/odbc/psqlodbcw.so" % os.environ.get("NERLO_LIBRARY_ARCHITECTURE", "x86_64-linux-gnu")
        if not os.path.exists(driver):
            self.skipTest("the PostgreSQL ODBC driver (odbc-postgresql) is not installed")
        with tempfile.TemporaryDirectory() as work:
            with open(os.path.join(work, "odbcinst.ini"), "w") as f:
                f.write("[PostgreSQL Unicode]\nDriver=%s\n" % driver)
            env = dict(os.environ, ODBCSYSINI=work, ODBCINSTINI="odbcinst.ini", ODBCINI=os.path.join(work, "odbc.ini"),
                       NERLO_DB_DRIVER_OPTIONS="UseDeclareFetch=1;Fetch=100")
            shell = Shell(page_uri("database_module.html", port=servers["PG_PORT"], database=servers["PG_DATABASE"],
                                   user=servers["PG_USER"], password=servers["PG_PASSWORD"]), env=env)
            self.assertIn("all checks held", self.assertPassed(shell))


class ForeignPageServer:
    """Serves /foreign.html on a loopback port; the page reports typeof window.nerlo."""

    def __init__(self):
        reports = self.reports = queue.Queue()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                if self.path.startswith("/report?"):
                    reports.put(urllib.parse.parse_qs(self.path.split("?", 1)[1]).get("nerlo", [""])[0])
                    body = b"ok"
                else:
                    body = (b"<!doctype html><script>"
                            b"fetch('/report?nerlo=' + typeof window.nerlo).then(() => {"
                            b"  if (window.nerlo) nerlo.exit(5); });</script>")
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.origin = "http://127.0.0.1:%d" % self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class NavigationTest(ShellTest):
    """A page navigated to another origin gets no bridge, unless that origin was given."""

    def test_other_origin(self):
        for allowed, report in [(False, "undefined"), (True, "object")]:
            with self.subTest(allowed=allowed):
                server = ForeignPageServer()
                try:
                    options = ["--allow-origin", server.origin] if allowed else []
                    shell = Shell(page_uri("leave.html", to=server.origin + "/foreign.html"), *options)
                    self.assertEqual(server.reports.get(timeout=GUARD), report)
                    if allowed:
                        self.assertPassed(shell, code=5)  # the admitted page ended the shell itself
                    else:
                        shell.kill()
                finally:
                    server.close()


class TestModeTest(ShellTest):
    """The page's nerlo.exit(code) is the exit code, console lines go to stdout, a
    page that never ends gives 124."""

    def test_exit_codes(self):
        # The page that never ends still has to load and print its line before the
        # time-out: 1 s was too short for a loaded machine (the line never came).
        for params, timeout, code in [({"code": 7}, GUARD, 7), ({"code": 0}, GUARD, 0), ({}, 5, 124)]:
            with self.subTest(params=params):
                shell = Shell(page_uri("exit_code.html", **params), timeout=timeout)
                out = self.assertPassed(shell, code=code)
                self.assertIn('console.log: line from the page 42 {"a":1}', out)

    def test_missing_home_folder(self):
        env = dict(os.environ, HOME="/nonexistent/nerlo-home")
        proc = subprocess.run([SHELL, "--test", page_uri("exit_code.html", code=0)], capture_output=True, text=True,
                              timeout=GUARD, env=env)
        self.assertEqual(proc.returncode, 3, proc.stderr)
        self.assertIn("the home folder /nonexistent/nerlo-home does not exist", proc.stderr)

    def test_bad_command_lines(self):
        for args in [[], ["--timeout", "0", "x.html"], ["/no/such/page.html"], ["--bogus", "chat"]]:
            with self.subTest(args=args):
                proc = subprocess.run([SHELL, *args], capture_output=True, text=True, timeout=GUARD)
                self.assertEqual(proc.returncode, 2, proc.stderr)
                self.assertIn("usage: nerlo-shell", proc.stderr)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:])
