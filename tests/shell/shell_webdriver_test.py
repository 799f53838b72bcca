#!/usr/bin/env python3
"""The pages shipped with nerlo-shell, driven over WebDriver (WebKitWebDriver,
spoken to in raw HTTP): the chat page between a python websockets client and a
raw TCP client, the sql page against the test PostgreSQL. Screenshots of both
pages are kept in $NERLO_SHELL_ARTIFACTS. Run under xvfb-run; one class per ctest case."""

import asyncio
import base64
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from loopback import free_port, read_tcp_frame, tcp_frame  # noqa: E402
from db_servers import database_servers  # noqa: E402

SHELL = os.environ.get("NERLO_SHELL", "")
PAGES = os.environ.get("NERLO_SHELL_PAGES", "")
ARTIFACTS = os.environ.get("NERLO_SHELL_ARTIFACTS", "")
GUARD = 30  # seconds before a hung exchange fails the test (a hang guard, not a timing check)
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"

try:
    import websockets
    import websockets.client
except ImportError:
    websockets = None


def page_uri(name, **params):
    uri = "file://" + urllib.parse.quote(os.path.join(PAGES, name, "index.html"))
    return uri + ("?" + urllib.parse.urlencode(params) if params else "")


class WebDriverError(AssertionError):
    pass


class WebDriver:
    """One WebKitWebDriver with one session of nerlo-shell --automation on a page."""

    def __init__(self, page, env=None):
        driver = shutil.which("WebKitWebDriver")
        if not driver:
            raise unittest.SkipTest("WebKitWebDriver (webkit2gtk-driver) is not installed")
        self.port = free_port()
        self.log = tempfile.TemporaryFile(mode="w+", encoding="utf-8", errors="replace")
        # The driver's output holds the shell's too (the shell's printed dialogs among it).
        self.proc = subprocess.Popen([driver, "--port=%d" % self.port], stdout=self.log, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, env=env)
        deadline = time.monotonic() + GUARD
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                break
            except OSError:
                if time.monotonic() > deadline or self.proc.poll() is not None:
                    raise WebDriverError("WebKitWebDriver did not start: " + self.output())
                time.sleep(0.1)
        options = {"binary": SHELL, "args": ["--automation", page]}
        reply = self.request("POST", "/session",
                             {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": options}}})
        self.session = "/session/" + reply["sessionId"]

    def request(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request("http://127.0.0.1:%d%s" % (self.port, path), data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=GUARD) as response:
                value = json.loads(response.read())["value"]
        except urllib.error.HTTPError as error:
            raise WebDriverError("%s %s: %s" % (method, path, error.read().decode(errors="replace")))
        return value

    def call(self, method, path, body=None):
        return self.request(method, self.session + path, body)

    def go(self, uri):
        self.call("POST", "/url", {"url": uri})

    def script(self, source, *args):
        return self.call("POST", "/execute/sync", {"script": source, "args": list(args)})

    def find(self, css):
        return self.call("POST", "/element", {"using": "css selector", "value": css})[ELEMENT]

    # This WebDriver cannot simulate the mouse or keys in a GTK 4 view ("unsupported
    # operation"): controls are clicked and fields filled by script, with the
    # events the person's input would give.
    def click(self, css):
        self.script("arguments[0].click()", {ELEMENT: self.find(css)})

    def type(self, css, text):
        self.script("arguments[0].value = arguments[1];"
                    "arguments[0].dispatchEvent(new Event('input', {bubbles: true}))", {ELEMENT: self.find(css)}, text)

    def text(self, css):
        return self.call("GET", "/element/%s/text" % self.find(css))

    def wait_text(self, css, expected):
        """Waits until the element's text contains expected; returns the text."""
        deadline = time.monotonic() + GUARD
        while True:
            text = self.text(css)
            if expected in text:
                return text
            if time.monotonic() > deadline:
                raise WebDriverError("%s shows %r, not %r" % (css, text, expected))
            time.sleep(0.05)

    def screenshot(self, name):
        if not ARTIFACTS:
            return
        # Two animation frames, so the picture shows the page's last changes.
        self.call("POST", "/execute/async", {"script": "const done = arguments[arguments.length - 1];"
                                             "requestAnimationFrame(() => requestAnimationFrame(() => done()))",
                                             "args": []})
        os.makedirs(ARTIFACTS, exist_ok=True)
        with open(os.path.join(ARTIFACTS, name), "wb") as f:
            f.write(base64.b64decode(self.call("GET", "/screenshot")))

    def output(self):
        self.log.seek(0)
        return self.log.read()

    def close(self):
        try:
            self.request("DELETE", self.session)
        except (WebDriverError, OSError, AttributeError):
            pass  # the session ends with the driver either way
        self.proc.terminate()
        try:
            self.proc.wait(GUARD)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        out = self.output()
        self.log.close()
        return out


class ShellPageTest(unittest.TestCase):
    def setUp(self):
        if not SHELL or not os.path.exists(SHELL):
            self.skipTest("nerlo-shell is not built")


WIDTH = 3  # digits of the chat page's TCP length field: messages of at most 999 bytes


async def next_of(ws, kind):
    """The next JSON message of this type from the chat page."""
    while True:
        message = json.loads(await asyncio.wait_for(ws.recv(), GUARD))
        if message["type"] == kind:
            return message


async def peers_become(ws, peers):
    """The peers message that lists exactly these peers (earlier ones are skipped)."""
    while True:
        message = await next_of(ws, "peers")
        if message["peers"] == peers:
            return message


class ChatPageTest(ShellPageTest):
    """The chat page starts both servers itself and relays between a browser-style
    WebSocket client and a raw TCP client, and from the shell's own input."""

    def test_chat_between_websocket_and_tcp(self):
        if websockets is None:
            self.skipTest("python3-websockets missing")
        ws_port, tcp_port = free_port(), free_port()
        page = page_uri("chat", ws=ws_port, tcp=tcp_port, width=WIDTH)
        driver = WebDriver(page)
        try:
            driver.go(page)
            driver.wait_text("#status", "WebSocket port %d" % ws_port)

            async def exchange():
                async with websockets.client.connect("ws://127.0.0.1:%d/" % ws_port) as ws:
                    welcome = await next_of(ws, "welcome")
                    self.assertEqual((welcome["tcpPort"], welcome["width"]), (tcp_port, WIDTH))
                    me = welcome["you"]
                    with socket.create_connection(("127.0.0.1", tcp_port), timeout=GUARD) as tcp:
                        them = "tcp 127.0.0.1:%d" % tcp.getsockname()[1]
                        self.assertEqual((await next_of(ws, "join"))["who"], them)
                        peers = await peers_become(ws, [me, them])
                        self.assertEqual((peers["pages"], peers["tcp"]), (1, 1))
                        self.assertEqual(driver.wait_text("#count", "2"), "2")

                        # A page takes a name; one that looks like an address is refused.
                        await ws.send("/nick tcp 1.2.3.4:5")
                        self.assertEqual((await next_of(ws, "notice"))["text"],
                                         "a name cannot start like an address (ws ..., tcp ...)")
                        await ws.send("/nick  Anna ")
                        renamed = await next_of(ws, "renamed")
                        self.assertEqual((renamed["from"], renamed["to"]), (me, "Anna"))
                        me = "Anna"
                        await peers_become(ws, [me, them])

                        await ws.send("hallo 안녕 from the browser")
                        self.assertEqual(read_tcp_frame(tcp, WIDTH), me + ": hallo 안녕 from the browser")
                        line = await next_of(ws, "chat")  # its own line comes back
                        self.assertEqual((line["from"], line["cut"]), (me, False))
                        self.assertRegex(line["date"], r"^\d{4}-\d\d-\d\d$")

                        # A line longer than the length field can announce reaches TCP in
                        # labelled pieces cut between characters.
                        long_text = "가나다라마바사" * 100  # 2100 bytes of UTF-8
                        await ws.send(long_text)
                        pieces = [read_tcp_frame(tcp, WIDTH) for _ in range(3)]
                        self.assertTrue(all(p.startswith(me + ": ") for p in pieces), pieces)
                        self.assertTrue(all(len(p.encode()) <= 999 for p in pieces))
                        self.assertEqual("".join(p[len(me) + 2:] for p in pieces), long_text)
                        self.assertEqual((await next_of(ws, "chat"))["text"], long_text)

                        tcp.sendall(tcp_frame("hi 😀 from tcp", WIDTH))
                        line = await next_of(ws, "chat")
                        self.assertEqual((line["from"], line["text"]), (them, "hi 😀 from tcp"))
                        self.assertEqual(read_tcp_frame(tcp, WIDTH), them + ": hi 😀 from tcp")  # everyone gets it

                        driver.type("#text", "the operator speaks")
                        driver.click("#say button")
                        self.assertEqual(read_tcp_frame(tcp, WIDTH), "shell: the operator speaks")
                        line = await next_of(ws, "chat")
                        self.assertEqual((line["from"], line["text"]), ("shell", "the operator speaks"))
                        driver.wait_text("#lines", "the operator speaks")
                        self.assertEqual(driver.script("return document.getElementById('text').value"), "")
                        driver.screenshot("chat.png")
                    self.assertEqual((await next_of(ws, "leave"))["who"], them)
                    await peers_become(ws, [me])
                driver.wait_text("#count", "0")

            asyncio.run(exchange())
        finally:
            out = driver.close()
        self.assertIn("console.log: chat ready: ws %d, tcp %d" % (ws_port, tcp_port), out)


class SqlPageTest(ShellPageTest):
    """The sql page against the test PostgreSQL: a known table in the grid, a
    refused statement's dialog text, a rollback, a large-text parameter."""

    def setUp(self):
        super().setUp()
        self.servers = database_servers()
        if self.servers is None:
            self.skipTest("no test PostgreSQL: run under ctest (fixture db_servers_start)")
        driver = "/usr/lib/%s/odbc/psqlodbcw.so" % os.environ.get("NERLO_LIBRARY_ARCHITECTURE", "x86_64-linux-gnu")
        if not os.path.exists(driver):
            self.skipTest("the PostgreSQL ODBC driver (odbc-postgresql) is not installed")
        self.work = tempfile.TemporaryDirectory()
        with open(os.path.join(self.work.name, "odbcinst.ini"), "w") as f:
            f.write("[PostgreSQL Unicode]\nDriver=%s\n" % driver)
        self.env = dict(os.environ, ODBCSYSINI=self.work.name, ODBCINSTINI="odbcinst.ini",
                        ODBCINI=os.path.join(self.work.name, "odbc.ini"))

    def tearDown(self):
        self.work.cleanup()

    def run_sql(self, driver, sql, clob=""):
        driver.script("document.getElementById('clob').value = arguments[0]", clob)
        driver.type("#sql", sql)
        driver.click("#run")

    def grid(self, driver):
        return driver.script(
            "return [...document.querySelectorAll('#grid tr')].map((tr) =>"
            " [...tr.children].map((c) => (c.className === 'empty' ? '<empty>' : c.textContent)))")

    def connect(self, driver):
        s = self.servers
        driver.script("document.getElementById('kind').value = 'postgresql'")
        for css, value in [("#host", "127.0.0.1"), ("#port", s["PG_PORT"]), ("#database", s["PG_DATABASE"]),
                           ("#user", s["PG_USER"]), ("#password", s["PG_PASSWORD"])]:
            driver.type(css, value)
        driver.click("#connect")
        driver.wait_text("#state", "connected to postgresql")

    def test_sql_console(self):
        driver = WebDriver(page_uri("sql"), env=self.env)
        try:
            driver.go(page_uri("sql"))
            self.connect(driver)
            for sql in ["DROP TABLE IF EXISTS shell_known",
                        "CREATE TABLE shell_known (id int, name text, note text)",
                        "INSERT INTO shell_known VALUES (1, 'eins', 'first'), (2, 'zwei 둘', NULL)"]:
                self.run_sql(driver, sql)
                driver.wait_text("#message", "done")
            self.run_sql(driver, "SELECT id, name, note FROM shell_known ORDER BY id")
            driver.wait_text("#message", "2 rows")
            self.assertEqual(self.grid(driver), [["id", "name", "note"], ["1", "eins", "first"],
                                                 ["2", "zwei 둘", "<empty>"]])
            driver.screenshot("sql.png")

            # A refused statement: the library's dialog (printed in automation) and a closed connection.
            self.run_sql(driver, "SELECT * FROM no_such_table")
            driver.wait_text("#message", "statement failed")
            driver.wait_text("#state", "not connected")

            # A rollback undoes an insert made with autocommit off.
            self.connect(driver)
            driver.click("#autocommit")
            driver.wait_text("#message", "autocommit off")
            self.run_sql(driver, "INSERT INTO shell_known VALUES (3, 'drei', NULL)")
            driver.wait_text("#message", "done")
            driver.click("#rollback")
            driver.wait_text("#message", "rolled back")
            self.run_sql(driver, "SELECT count(*) FROM shell_known")
            driver.wait_text("#message", "1 row")
            self.assertEqual(self.grid(driver)[1], ["2"])

            # A large text crosses as the statement's parameter, not inside the SQL.
            large = "groß " * 4000
            driver.click("#autocommit")
            self.run_sql(driver, "INSERT INTO shell_known VALUES (4, 'vier', ?)", clob=large)
            driver.wait_text("#message", "done")
            self.run_sql(driver, "SELECT length(note) FROM shell_known WHERE id = 4")
            driver.wait_text("#message", "1 row")
            self.assertEqual(self.grid(driver)[1], [str(len(large))])
            self.run_sql(driver, "DROP TABLE shell_known")
            driver.wait_text("#message", "done")
        finally:
            out = driver.close()
        # A dialog's text may run over several lines, up to the page's next console line.
        alerts = re.findall(r"^alert \[NerloDatabase\]: (.*?)(?=^console\.|\Z)", out, re.S | re.M)
        self.assertEqual(len(alerts), 1, out)
        self.assertIn("SQLSTATE : 42P01", alerts[0])
        self.assertIn('relation "no_such_table" does not exist', alerts[0])
        self.assertNotIn(self.servers["PG_PASSWORD"], out)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:])
