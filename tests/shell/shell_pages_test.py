#!/usr/bin/env python3
"""nerlo-shell in test mode on the test pages, with real peers: python
websockets clients, raw TCP clients and a local HTTP server for another origin.
Run under xvfb-run; each class is one ctest case."""

import asyncio
import contextlib
import http.server
import os
import queue
import re
import resource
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

    def __init__(self, page, *options, timeout=GUARD, env=None, preexec_fn=None):
        self.proc = subprocess.Popen([SHELL, "--test", "--timeout", str(timeout), *options, page],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                     text=True, encoding="utf-8", errors="replace", env=env, preexec_fn=preexec_fn)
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
        out = self.assertPassed(shell)
        self.assertIn("all checks held", out)
        # Every key of window.nerlo is declared in nerlo.d.ts, and nothing more.
        keys = re.search(r"keys: (.*)", out).group(1).split()
        with open(os.path.join(os.path.dirname(PAGES), "..", "..", "shell", "js", "nerlo.d.ts")) as f:
            declarations = f.read()
        members = set()
        for interface in ("NerloExports", "NerloBridge"):
            body = re.search(r"interface %s[^{]*\{(.*?)\n\}" % interface, declarations, re.S).group(1)
            members |= set(re.findall(r"^    (?:readonly )?(\w+)[(<:]", body, re.M))
        self.assertEqual(sorted(keys), sorted(members))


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


class FileSizeLimitTest(ShellTest):
    """Under a file-size limit (ulimit -f) far below its server's log, the shell
    serves on: the log stops at the limit, which SIGXFSZ's default would have
    turned into the end of the shell."""

    def test_a_log_at_the_file_size_limit_stops_there_and_the_page_serves_on(self):
        if websockets is None:
            self.skipTest("python3-websockets missing")
        limit = 16 * 1024
        hard = resource.getrlimit(resource.RLIMIT_FSIZE)[1]
        port = free_port()
        texts = ["message %d %s" % (i, "x" * 300) for i in range(100)]  # each dumped at DEBUG: about 100 KiB

        async def client():
            async with websockets.client.connect("ws://127.0.0.1:%d/" % port) as ws:
                answers = []
                for text in texts:
                    await ws.send(text)
                    answers.append(await asyncio.wait_for(ws.recv(), GUARD))
                await ws.send("bye")
                return answers

        with tempfile.TemporaryDirectory() as logs:
            shell = Shell(page_uri("log_limit.html", ws=port), "--log-dir", logs,
                          preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, hard)))
            shell.wait_for("ready")
            self.assertEqual(asyncio.run(client()), texts)
            self.assertIn("all checks held", self.assertPassed(shell))
            sizes = [os.path.getsize(os.path.join(folder, name)) for folder, _, names in os.walk(logs)
                     for name in names]
        self.assertEqual(sizes, [limit])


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


class InvokeTest(ShellTest):
    """nerlo.invoke and nerlo.fetchRows without a database: results in the order
    of the calls, null-handle answers, and rejections for what they refuse."""

    def test_invoke(self):
        self.assertIn("all checks held", self.assertPassed(Shell(page_uri("invoke.html"))))


class AlertTest(ShellTest):
    """The database library's alert is printed (and dismissed) in test mode, also
    one raised on a database instance's own thread, before its call settles."""

    def test_alert(self):
        out = self.assertPassed(Shell(page_uri("alert.html")))
        alert = ("alert [NerloDatabase]: 해당 데이터베이스의 ODBC드라이버를 찾을 수 없습니다. "
                 "ODBC드라이버 설치후 다시 연결하여 주십시요.")
        lines = [line for line in out.splitlines() if line.startswith("alert [") or " connect done" in line]
        self.assertEqual(lines, [alert, "console.log: synchronous connect done", alert,
                                 "console.log: asynchronous connect done"])


@contextlib.contextmanager
def postgresql_driver_env(test):
    """The environment in which the shell finds only the PostgreSQL ODBC driver;
    skips the test without the test servers or the driver."""
    if database_servers() is None:
        test.skipTest("no test PostgreSQL: run under ctest (fixture db_servers_start)")
    driver = "/usr/lib/%s/odbc/psqlodbcw.so" % os.environ.get("NERLO_LIBRARY_ARCHITECTURE", "x86_64-linux-gnu")
    if not os.path.exists(driver):
        test.skipTest("the PostgreSQL ODBC driver (odbc-postgresql) is not installed")
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "odbcinst.ini"), "w") as f:
            f.write("[PostgreSQL Unicode]\nDriver=%s\n" % driver)
        yield dict(os.environ, ODBCSYSINI=work, ODBCINSTINI="odbcinst.ini", ODBCINI=os.path.join(work, "odbc.ini"))


class DatabaseModuleTest(ShellTest):
    """nerlo.js's Database on the test PostgreSQL, with rows fetched in pieces:
    rows as objects, large-text parameters, transactions that commit or roll
    back, a refused statement, a result cut mid-fetch."""

    def test_database_module(self):
        servers = database_servers()
        with postgresql_driver_env(self) as env:
            # psqlODBC fetches in pieces of 100 rows, so that a result can be cut mid-fetch.
            env["NERLO_DB_DRIVER_OPTIONS"] = "UseDeclareFetch=1;Fetch=100"
            # A path with a query, the password given with --arg.
            page = os.path.join(PAGES, "database_module.html") + "?" + urllib.parse.urlencode(
                dict(port=servers["PG_PORT"], database=servers["PG_DATABASE"], user=servers["PG_USER"]))
            shell = Shell(page, "--arg", "password=" + servers["PG_PASSWORD"], env=env)
            self.assertIn("all checks held", self.assertPassed(shell))


class DatabaseReloadTest(ShellTest):
    """A document that reloads while its query runs: the new document works, and
    nothing of the old query reaches it."""

    def test_reload_during_a_query(self):
        servers = database_servers()
        with postgresql_driver_env(self) as env:
            page = page_uri("database_reload.html", port=servers["PG_PORT"], database=servers["PG_DATABASE"],
                            user=servers["PG_USER"])
            out = self.assertPassed(Shell(page, "--arg", "password=" + servers["PG_PASSWORD"], env=env))
        self.assertIn("query running, reloading", out)
        self.assertIn("all checks held", out)
        self.assertNotIn("FAIL", out)


class DatabaseFloodTest(ShellTest):
    """A long query (pg_sleep) of nerlo.js's Database on the test PostgreSQL while
    clients flood the page's WebSocket server: echoes keep coming between the
    page's "started" and "done", counted on the clients' own connections."""

    CLIENTS = 4

    def test_messages_flow_during_a_long_query(self):
        if websockets is None:
            self.skipTest("python3-websockets missing")
        servers = database_servers()
        port = free_port()
        page = page_uri("database_flood.html", ws=port, sleep=2, port=servers["PG_PORT"],
                        database=servers["PG_DATABASE"], user=servers["PG_USER"])
        with postgresql_driver_env(self) as env:
            shell = Shell(page, "--arg", "password=" + servers["PG_PASSWORD"], env=env)
            shell.wait_for("ready")
            during = asyncio.run(self.flood(port))
            out = self.assertPassed(shell)
        self.assertIn("all checks held", out)
        # Blocked by the query, the page would answer none of them before "done".
        self.assertGreaterEqual(sum(during), 20, "echoes while the query ran, per client: %s" % during)

    async def flood(self, port):
        """Echo rounds on every client until the page says "done"; the echoes
        each client got between "started" and "done"."""
        connected = asyncio.Event()
        count = [0]

        async def client(number):
            async with websockets.client.connect("ws://127.0.0.1:%d/" % port) as ws:
                count[0] += 1
                if count[0] == self.CLIENTS:
                    connected.set()
                await connected.wait()
                if number == 0:
                    await ws.send("go")
                phase, during, sent = "before", 0, 0
                while phase != "after":
                    sent += 1
                    await ws.send("echo %d %d" % (number, sent))
                    while True:
                        message = await asyncio.wait_for(ws.recv(), GUARD)
                        if message == "started":
                            phase = "during"
                        elif message.startswith("done "):
                            phase = "after"
                        else:
                            self.assertEqual(message, "echo %d %d" % (number, sent))
                            during += phase == "during"
                            break
                if number == 0:
                    await ws.send("bye")
                return during

        return await asyncio.gather(*(client(n) for n in range(self.CLIENTS)))


class LoopbackPageServer:
    """Serves, on a loopback port of its own, the HTML that body_for(path) returns."""

    def __init__(self, body_for):
        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body = body_for(self.path)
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


class ForeignPageServer(LoopbackPageServer):
    """Serves /foreign.html on a loopback port; the page reports typeof window.nerlo."""

    def __init__(self):
        self.reports = queue.Queue()
        super().__init__(self._body)

    def _body(self, path):
        if path.startswith("/report?"):
            self.reports.put(urllib.parse.parse_qs(path.split("?", 1)[1]).get("nerlo", [""])[0])
            return b"ok"
        return (b"<!doctype html><script>"
                b"fetch('/report?nerlo=' + typeof window.nerlo).then(() => {"
                b"  if (window.nerlo) nerlo.exit(5); });</script>")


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


class InstalledShellTest(ShellTest):
    """cmake --install lays out a shell that runs from its prefix: the script
    bridge, the shipped pages found by name, nerlo.js and nerlo.d.ts."""

    def test_installed_shell(self):
        build = os.path.dirname(os.path.dirname(os.path.abspath(SHELL)))
        with tempfile.TemporaryDirectory() as prefix:
            subprocess.run(["cmake", "--install", build, "--prefix", prefix], capture_output=True, check=True,
                           timeout=120)
            shell = os.path.join(prefix, "bin", "nerlo-shell")
            data = os.path.join(prefix, "share", "nerlo", "shell")
            for name in ("js/nerlo.js", "js/nerlo.d.ts", "pages/chat/index.html", "pages/sql/index.html"):
                self.assertTrue(os.path.isfile(os.path.join(data, name)), name)
            # The shipped chat page by name, from the prefix: its servers start, through the installed bridge.
            ws, tcp = free_port(), free_port()
            proc = subprocess.Popen([shell, "--test", "--timeout", str(GUARD), "chat?ws=%d&tcp=%d" % (ws, tcp)],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            try:
                for line in proc.stdout:
                    if "chat ready" in line or "cannot start" in line:
                        break
                self.assertIn("console.log: chat ready: ws %d, tcp %d" % (ws, tcp), line)
                with socket.create_connection(("127.0.0.1", tcp), timeout=GUARD):
                    pass
            finally:
                proc.kill()
                proc.wait(GUARD)
                proc.stdout.close()
                proc.stderr.close()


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

    def test_screenshot_at_the_pages_call(self):
        """nerlo.screenshot saves the page when the page says so: here once a
        client is connected, which the picture shows."""
        port = free_port()
        with tempfile.TemporaryDirectory() as work:
            file = os.path.join(work, "page.png")
            shell = Shell(page_uri("screenshot.html", ws=port, file=file), "--size", "400x300")
            shell.wait_for("ready")
            with socket.create_connection(("127.0.0.1", port), timeout=GUARD) as client:
                client.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                               b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
                self.assertIn(b"101", client.recv(4096))
                self.assertIn("all checks held", self.assertPassed(shell))
            with open(file, "rb") as f:
                png = f.read()
            artifacts = os.environ.get("NERLO_SHELL_ARTIFACTS")
            if artifacts:
                os.makedirs(artifacts, exist_ok=True)
                with open(os.path.join(artifacts, "page_call.png"), "wb") as f:
                    f.write(png)
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
        width, height = int.from_bytes(png[16:20], "big"), int.from_bytes(png[20:24], "big")
        self.assertEqual((width, height), (400, 300))

    def test_missing_home_folder(self):
        env = dict(os.environ, HOME="/nonexistent/nerlo-home")
        proc = subprocess.run([SHELL, "--test", page_uri("exit_code.html", code=0)], capture_output=True, text=True,
                              timeout=GUARD, env=env)
        self.assertEqual(proc.returncode, 3, proc.stderr)
        self.assertIn("the home folder /nonexistent/nerlo-home does not exist", proc.stderr)

    def test_bad_command_lines(self):
        for args in [[], ["--timeout", "0", "x.html"], ["/no/such/page.html"], ["--bogus", "chat"],
                     ["--arg", "no-value", "chat"], ["--arg", "=value", "chat"], ["/no/such/page.html?a=1"]]:
            with self.subTest(args=args):
                proc = subprocess.run([SHELL, *args], capture_output=True, text=True, timeout=GUARD)
                self.assertEqual(proc.returncode, 2, proc.stderr)
                self.assertIn("usage: nerlo-shell", proc.stderr)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:])
