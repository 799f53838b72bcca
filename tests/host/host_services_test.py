#!/usr/bin/env python3
"""nerlo-host with the real plug-ins and real clients: echo over WebSocket
(python websockets) and TCP (raw sockets), the demo's relay between both, and
nerlo-logcat on logs the libraries wrote. A test whose plug-in is not built
yet is skipped with the loader's message; exit code 77 when all were skipped."""

import asyncio
import atexit
import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import unittest
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from loopback import free_port, listening_addresses  # noqa: E402
from db_servers import database_servers  # noqa: E402

HOST = os.environ.get("NERLO_HOST", "")
LOGCAT = os.environ.get("NERLO_LOGCAT", "")
GUARD = 20  # seconds before a hung exchange fails the test (a hang guard, not a timing check)

try:
    import websockets
except ImportError:  # the Debian package python3-websockets is missing
    websockets = None


class HostProcess:
    """nerlo-host running one command; ready once it printed its ready text."""

    def __init__(self, args, ready, cwd=None, env=None):
        self.proc = subprocess.Popen([HOST] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     stdin=subprocess.DEVNULL, text=True, cwd=cwd, env=env)
        # A test that fails before stop() leaves no host running after this program.
        atexit.register(self.proc.kill)
        self.lines = []
        for line in self.proc.stdout:
            self.lines.append(line.rstrip("\n"))
            if ready in line:
                return
        err = self.proc.stderr.read()
        self.proc.wait()
        if "cannot load plug-in" in err or "has no export" in err:
            raise unittest.SkipTest("plug-in not built yet: " + err.strip())
        raise AssertionError("nerlo-host %s did not start: %s" % (args[0], err))

    def stop(self):
        """Stops the host with SIGTERM; returns all of its stdout and stderr."""
        self.proc.send_signal(signal.SIGTERM)
        out, err = self.proc.communicate(timeout=GUARD)
        self.lines += out.splitlines()
        if self.proc.returncode != 0 or "Sanitizer" in err or "runtime error" in err:
            raise AssertionError("nerlo-host ended with %d: %s" % (self.proc.returncode, err))
        return "\n".join(self.lines), err


def tcp_send(sock, text, width=4):
    data = text.encode("utf-8")
    sock.sendall(str(len(data)).zfill(width).encode() + data)


def tcp_recv_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise AssertionError("connection closed after %d of %d bytes" % (len(data), n))
        data += chunk
    return data


def tcp_recv(sock, width=4):
    length = int(tcp_recv_exact(sock, width))
    return tcp_recv_exact(sock, length).decode("utf-8")


def tcp_connect(port):
    sock = socket.create_connection(("127.0.0.1", port), timeout=GUARD)
    return sock


def run(coroutine):
    return asyncio.run(asyncio.wait_for(coroutine, GUARD))


@unittest.skipIf(websockets is None, "python3-websockets is not installed")
class EchoTest(unittest.TestCase):
    def test_websocket_echo_returns_each_message_to_its_sender(self):
        port = free_port()
        host = HostProcess(["echo", "--ws-port", str(port)], "listening")
        texts = ["hello", "\ud55c\uae00 \U0001F600 mixed", "x" * 70000, "last"]

        async def exchange():
            async with websockets.connect("ws://127.0.0.1:%d/" % port, max_size=None) as a, \
                    websockets.connect("ws://127.0.0.1:%d/" % port, max_size=None) as b:
                for text in texts:
                    await a.send(text)
                    await b.send(text[::-1])
                got_a = [await a.recv() for _ in texts]
                got_b = [await b.recv() for _ in texts]
                return got_a, got_b

        got_a, got_b = run(exchange())
        host.stop()
        self.assertEqual(got_a, texts)
        self.assertEqual(got_b, [t[::-1] for t in texts])

    def test_tcp_echo_returns_each_message_to_its_sender(self):
        port = free_port()
        host = HostProcess(["echo", "--tcp-port", str(port)], "listening")
        texts = ["hello", "\ud55c\uae00 \U0001F600", "y" * 9000]
        with tcp_connect(port) as a, tcp_connect(port) as b:
            for text in texts:
                tcp_send(a, text)
                tcp_send(b, text.upper())
            got_a = [tcp_recv(a) for _ in texts]
            got_b = [tcp_recv(b) for _ in texts]
        host.stop()
        self.assertEqual(got_a, texts)
        self.assertEqual(got_b, [t.upper() for t in texts])

    def test_servers_listen_on_loopback_unless_told_otherwise(self):
        for extra, expected in [([], "127.0.0.1"), (["--bind", "0.0.0.0"], "0.0.0.0"),
                                (["--bind", "127.0.0.2"], "127.0.0.2")]:
            with self.subTest(extra):
                port = free_port()
                host = HostProcess(["echo", "--tcp-port", str(port)] + extra, "listening")
                addresses = listening_addresses(port)
                host.stop()
                self.assertEqual(addresses, [expected])

    def test_a_log_folder_that_cannot_be_written_is_reported_at_start(self):
        port = free_port()
        with tempfile.NamedTemporaryFile() as not_a_folder:
            folder = os.path.join(not_a_folder.name, "logs")
            host = HostProcess(["echo", "--ws-port", str(port), "--log-dir", folder], "listening")
            _, err = host.stop()
        self.assertEqual(err, "nerlo-host: cannot write logs to %s: Not a directory; running without logs\n" % folder)

    def test_tcp_echo_with_another_width(self):
        port = free_port()
        # --tcp is the option's old name, still taken.
        host = HostProcess(["echo", "--tcp", str(port), "--width", "8"], "listening")
        with tcp_connect(port) as a:
            tcp_send(a, "z" * 20000, width=8)
            got = tcp_recv(a, width=8)
        host.stop()
        self.assertEqual(got, "z" * 20000)

    def test_a_port_in_use_is_one_line_with_the_reason_and_exit_one(self):
        # With a log the reason is the system's, read back from it; without one the line says how to get it.
        cases = [
            (["--ws-port"], [], "WebSocket server EchoWebSocket",
             r"bind or listen failed \(code 3\); --log-dir DIR keeps a log that has the system's reason"),
            (["--ws-port"], ["--log-dir", "logs"], "WebSocket server EchoWebSocket",
             r"bind: Address already in use \(code 3\)"),
            (["--tcp-port"], ["--log-dir", "logs", "--log-level", "ERROR"], "TCP server EchoTcp",
             r"bind: Address already in use \(code 3\)"),
        ]
        for kind, log, server, reason in cases:
            with self.subTest(kind + log), socket.socket() as busy, tempfile.TemporaryDirectory() as work:
                busy.bind(("0.0.0.0", 0))
                busy.listen()
                port = busy.getsockname()[1]
                try:
                    proc = subprocess.run([HOST, "echo"] + kind + [str(port)] + log, capture_output=True, text=True,
                                          timeout=5, cwd=work)
                except subprocess.TimeoutExpired as still_running:
                    self.fail("the host reported listening on a port in use: %s" % still_running.stdout)
                if "cannot load plug-in" in proc.stderr or "has no export" in proc.stderr:
                    self.skipTest("plug-in not built yet: " + proc.stderr.strip())
                self.assertEqual(proc.returncode, 1)
                self.assertRegex(proc.stderr, r"^nerlo-host: cannot start the %s on port %d: %s\n$" %
                                 (server, port, reason))


async def next_of_type(ws, kind):
    while True:
        message = json.loads(await ws.recv())
        if message["type"] == kind:
            return message


@unittest.skipIf(websockets is None, "python3-websockets is not installed")
class DemoRelayTest(unittest.TestCase):
    def test_page_and_tcp_client_see_each_others_text(self):
        ws_port, tcp_port = free_port(), free_port()
        with tempfile.TemporaryDirectory() as work:
            # A relative log folder is the working directory's, not the program's.
            host = HostProcess(["demo", "--ws-port", str(ws_port), "--tcp-port", str(tcp_port),
                                "--log-dir", "logs", "--log-level", "DEBUG", "--verbose"], "Ctrl-C stops", cwd=work)
            result = run(self.converse(ws_port, tcp_port))
            out, _ = host.stop()
            logs = sorted(os.listdir(os.path.join(work, "logs")))
        me, tcp_label, page_chat, tcp_lines, peers_after_close, pong = result
        self.assertRegex(me, r"^ws 127\.0\.0\.1:\d+$")
        self.assertRegex(tcp_label, r"^tcp 127\.0\.0\.1:\d+$")
        self.assertEqual(page_chat, [(tcp_label, "from tcp \ud55c\uae00"), (me, "from the page")])
        self.assertEqual(tcp_lines, [tcp_label + ": from tcp \ud55c\uae00", me + ": from the page"])
        self.assertEqual(pong, {"type": "pong", "id": "7"})
        self.assertEqual(peers_after_close, {"type": "peers", "peers": [me], "pages": 1, "tcp": 0})
        self.assertIn("connected    " + tcp_label, out)
        self.assertIn("closed       " + tcp_label, out)
        self.assertIn("relay        %s: from the page" % me, out)
        self.assertIn("pong to      " + me, out)
        self.assertRegex(out, r"data         %s key \d+ length 15 data key [0-9A-F]{32}" % re.escape(tcp_label))
        self.assertTrue(any(name.startswith("DemoWebSocket_") for name in logs), logs)
        self.assertTrue(any(name.startswith("DemoTcp_") for name in logs), logs)

    def test_logs_go_to_the_users_state_folder_unless_told_otherwise(self):
        with tempfile.TemporaryDirectory() as work:
            home = os.path.join(work, "home")
            base = {k: v for k, v in os.environ.items() if k != "XDG_STATE_HOME"}
            state = os.path.join(work, "state")
            cases = [({"XDG_STATE_HOME": state, "HOME": home}, os.path.join(state, "nerlo")),
                     ({"HOME": home}, os.path.join(home, ".local", "state", "nerlo")),
                     ({"XDG_STATE_HOME": "relative", "HOME": home}, os.path.join(home, ".local", "state", "nerlo"))]
            for extra, folder in cases:
                with self.subTest(extra):
                    host = HostProcess(["demo", "--ws-port", str(free_port()), "--tcp-port", str(free_port())],
                                       "Ctrl-C stops", cwd=work, env=dict(base, **extra))
                    out, err = host.stop()
                    self.assertIn("\n  logs:     %s at INFO\n" % folder, out)
                    self.assertEqual(err, "")
                    self.assertTrue(any(n.startswith("DemoTcp_") for n in os.listdir(folder)), os.listdir(folder))
            # A home the user cannot write: said once, and the demo runs without logs.
            with open(os.path.join(work, "a-file"), "w"):
                pass
            host = HostProcess(["demo", "--ws-port", str(free_port()), "--tcp-port", str(free_port())],
                               "Ctrl-C stops", cwd=work, env=dict(base, HOME=os.path.join(work, "a-file")))
            out, err = host.stop()
            self.assertNotIn("logs:", out)
            self.assertEqual(err, "nerlo-host: cannot write logs to %s/.local/state/nerlo: Not a directory; running "
                                  "without logs\n" % os.path.join(work, "a-file"))

    async def converse(self, ws_port, tcp_port):
        async with websockets.connect("ws://127.0.0.1:%d/" % ws_port) as page:
            me = (await next_of_type(page, "welcome"))["you"]
            await next_of_type(page, "peers")
            tcp = tcp_connect(tcp_port)
            peers = await next_of_type(page, "peers")
            tcp_label = [p for p in peers["peers"] if p.startswith("tcp ")][0]
            self.assertEqual((peers["pages"], peers["tcp"]), (1, 1))
            loop = asyncio.get_running_loop()
            await loop.run_in_executor(None, tcp_send, tcp, "from tcp \ud55c\uae00")
            chat = [await next_of_type(page, "chat")]
            await page.send("/ping 7")
            pong = await next_of_type(page, "pong")
            await page.send("from the page")
            chat.append(await next_of_type(page, "chat"))
            # The ping went to the page alone: the TCP client sees only the two chat lines.
            tcp_lines = [await loop.run_in_executor(None, tcp_recv, tcp) for _ in range(2)]
            tcp.close()
            peers_after_close = await next_of_type(page, "peers")
            return (me, tcp_label, [(m["from"], m["text"]) for m in chat], tcp_lines, peers_after_close, pong)

    def test_a_page_takes_a_name_and_hears_who_joins_and_leaves(self):
        ws_port, tcp_port = free_port(), free_port()
        host = HostProcess(["demo", "--ws-port", str(ws_port), "--tcp-port", str(tcp_port), "--width", "5"],
                           "Ctrl-C stops", cwd=tempfile.gettempdir())

        async def converse():
            async with websockets.connect("ws://127.0.0.1:%d/" % ws_port) as page:
                welcome = await next_of_type(page, "welcome")
                tcp = tcp_connect(tcp_port)
                joined = await next_of_type(page, "join")
                refused = []
                for wanted in ["ws 127.0.0.1:1", joined["who"].upper(), "x" * 25, ""]:
                    await page.send("/nick " + wanted)
                    refused.append((await next_of_type(page, "notice"))["text"])
                await page.send("/nick  Bob ")
                renamed = await next_of_type(page, "renamed")
                peers = await next_of_type(page, "peers")
                await page.send("hi")
                chat = await next_of_type(page, "chat")
                loop = asyncio.get_running_loop()
                tcp_line = await loop.run_in_executor(None, tcp_recv, tcp, 5)
                tcp.close()
                left = await next_of_type(page, "leave")
                return welcome, joined, refused, renamed, peers, chat, tcp_line, left

        welcome, joined, refused, renamed, peers, chat, tcp_line, left = run(converse())
        out, _ = host.stop()
        me = welcome["you"]
        # The page learns the TCP side's port and width from the host.
        self.assertEqual((welcome["tcpPort"], welcome["width"]), (tcp_port, 5))
        self.assertRegex(joined["who"], r"^tcp 127\.0\.0\.1:\d+$")
        self.assertEqual(refused, ["a name cannot start like an address (ws ..., tcp ...)",
                                   "a name cannot start like an address (ws ..., tcp ...)",
                                   "a name has at most 24 characters", "usage: /nick NAME"])
        self.assertEqual((renamed["from"], renamed["to"]), (me, "Bob"))
        self.assertEqual(sorted(peers["peers"]), sorted(["Bob", joined["who"]]))
        self.assertEqual((chat["from"], chat["text"]), ("Bob", "hi"))
        self.assertEqual(tcp_line, "Bob: hi")
        self.assertEqual(left["who"], joined["who"])
        self.assertIn("nick         %s is now Bob" % me, out)
        self.assertIn("relay        %s: hi" % me, out)  # the terminal keeps the address

    def test_a_text_longer_than_the_tcp_length_field_reaches_tcp_in_pieces(self):
        ws_port, tcp_port = free_port(), free_port()
        host = HostProcess(["demo", "--ws-port", str(ws_port), "--tcp-port", str(tcp_port)], "Ctrl-C stops",
                           cwd=tempfile.gettempdir())
        long_text = "\ud55c" * 4000 + "!"  # 12,001 bytes: more than 4 digits can announce

        async def converse():
            async with websockets.connect("ws://127.0.0.1:%d/" % ws_port) as page:
                me = (await next_of_type(page, "welcome"))["you"]
                tcp = tcp_connect(tcp_port)
                await next_of_type(page, "peers")
                await page.send(long_text)
                await page.send("after")
                page_texts = [(await next_of_type(page, "chat"))["text"] for _ in range(2)]
                loop = asyncio.get_running_loop()
                pieces = []
                while True:
                    piece = await loop.run_in_executor(None, tcp_recv, tcp)
                    if piece == me + ": after":
                        break
                    pieces.append(piece)
                tcp.close()
                return me, page_texts, pieces

        me, page_texts, pieces = run(converse())
        host.stop()
        self.assertEqual(page_texts, [long_text, "after"])
        self.assertGreater(len(pieces), 1)
        for piece in pieces:
            self.assertTrue(piece.startswith(me + ": "), piece[:40])
            self.assertLessEqual(len(piece.encode("utf-8")), 9999)
        self.assertEqual("".join(p[len(me) + 2:] for p in pieces), long_text)

    def test_a_tcp_session_closed_for_a_bad_length_field_says_so(self):
        ws_port, tcp_port = free_port(), free_port()
        with tempfile.TemporaryDirectory() as work:
            host = HostProcess(["demo", "--ws-port", str(ws_port), "--tcp-port", str(tcp_port)], "Ctrl-C stops",
                               cwd=work)
            with tcp_connect(tcp_port) as good, tcp_connect(tcp_port) as bad:
                tcp_send(good, "fine")
                tcp_recv(good)
                bad.sendall(b"00x5hello")
                while bad.recv(4096):  # what was relayed to it, then the server's close
                    pass
                tcp_send(good, "still here")
                tcp_recv(good)
            out, _ = host.stop()
        reasons = [line for line in out.splitlines() if line.startswith("reason")]
        self.assertEqual(len(reasons), 1, out)
        self.assertRegex(reasons[0], r"^reason       tcp 127\.0\.0\.1:\d+: closed for a bad length field \(a message "
                                     r"starts with its length in 4 decimal digits, at least 1\)$")

    def test_a_peers_control_characters_reach_the_terminal_as_escapes(self):
        ws_port, tcp_port = free_port(), free_port()
        host = HostProcess(["demo", "--ws-port", str(ws_port), "--tcp-port", str(tcp_port)], "Ctrl-C stops",
                           cwd=tempfile.gettempdir())
        text = "\x1b[2J\x1b]0;title\x07 \u009b31m red\x7f"

        async def send():
            async with websockets.connect("ws://127.0.0.1:%d/" % ws_port) as page:
                await next_of_type(page, "welcome")
                await page.send("/ping 1")
                await next_of_type(page, "pong")
                await page.send(text)
                return (await next_of_type(page, "chat"))["text"]

        echoed = run(send())
        out, _ = host.stop()
        self.assertEqual(echoed, text)  # the page gets the text unchanged
        # Without --verbose: no data keys, no pongs.
        self.assertNotIn("data key", out)
        self.assertNotIn("pong to", out)
        self.assertIn(r": \x1b[2J\x1b]0;title\x07 \u009b31m red\x7f", out)
        self.assertNotRegex(out, "[\x00-\x08\x0b-\x1f\x7f\x80-\x9f]")


class SqlWithoutDriverTest(unittest.TestCase):
    def test_a_missing_driver_is_named_with_where_it_comes_from(self):
        # No Oracle driver is installed here: the Korean alert, then one English line.
        proc = subprocess.run([HOST, "sql", "--db", "oracle", "--db-name", "x", "--db-user", "u", "SELECT 1"],
                              capture_output=True, text=True, timeout=GUARD)
        if "cannot load plug-in" in proc.stderr or "has no export" in proc.stderr:
            self.skipTest("plug-in not built yet: " + proc.stderr.strip())
        self.assertEqual(proc.returncode, 1)
        lines = proc.stdout.splitlines()
        self.assertEqual(len(lines), 2, proc.stdout)
        self.assertTrue(lines[0].startswith("alert: NerloDatabase: "), lines[0])
        self.assertEqual(lines[1], "error: cannot connect: no ODBC driver for oracle is installed (one whose name "
                                   "begins with \"Oracle\": Oracle's Instant Client ODBC, not packaged by Debian; "
                                   "'odbcinst -q -d' lists the installed drivers)")


class DemoTerminalTest(unittest.TestCase):
    def connected_line(self, no_color):
        """The demo's line for a TCP client, printed to a terminal with NO_COLOR as given (None: unset)."""
        ws_port, tcp_port = free_port(), free_port()
        env = {k: v for k, v in os.environ.items() if k != "NO_COLOR"}
        if no_color is not None:
            env["NO_COLOR"] = no_color
        master, slave = os.openpty()
        proc = subprocess.Popen([HOST, "demo", "--ws-port", str(ws_port), "--tcp-port", str(tcp_port)],
                                stdin=subprocess.DEVNULL, stdout=slave, stderr=subprocess.PIPE, env=env,
                                cwd=tempfile.gettempdir())
        os.close(slave)
        seen = b""
        try:
            with os.fdopen(master, "rb", buffering=0) as terminal:
                while b"Ctrl-C stops" not in seen:
                    chunk = terminal.read(4096)
                    if not chunk:
                        err = proc.stderr.read().decode()
                        if "cannot load plug-in" in err or "has no export" in err:
                            self.skipTest("plug-in not built yet: " + err.strip())
                        self.fail("the demo ended: " + err)
                    seen += chunk
                with tcp_connect(tcp_port):
                    while b"connected" not in seen.split(b"Ctrl-C stops", 1)[1] or not seen.endswith(b"\n"):
                        seen += terminal.read(4096)
                proc.send_signal(signal.SIGTERM)
                proc.wait(timeout=GUARD)
        finally:
            if proc.poll() is None:
                proc.kill()
            proc.stderr.close()
        return [line for line in seen.decode().splitlines() if "connected" in line][0]

    def test_no_color_counts_only_when_it_is_not_empty(self):
        for no_color, coloured in [(None, True), ("", True), ("1", False)]:
            with self.subTest(NO_COLOR=no_color):
                self.assertEqual("\x1b[" in self.connected_line(no_color), coloured)


@unittest.skipIf(websockets is None, "python3-websockets is not installed")
class LogcatOnLibraryLogsTest(unittest.TestCase):
    def write_log(self, folder, extra):
        port = free_port()
        host = HostProcess(["echo", "--ws-port", str(port), "--log-dir", folder, "--log-level", "DEBUG"] + extra,
                           "listening")

        async def exchange():
            async with websockets.connect("ws://127.0.0.1:%d/" % port) as ws:
                await ws.send("logged \ud55c\uae00")
                await ws.recv()

        run(exchange())
        host.stop()
        names = os.listdir(folder)
        self.assertEqual(len(names), 1, names)
        return os.path.join(folder, names[0])

    def test_plain_and_encoded_logs_read_the_same(self):
        with tempfile.TemporaryDirectory() as work:
            plain = self.write_log(os.path.join(work, "plain"), [])
            encoded = self.write_log(os.path.join(work, "encoded"), ["--log-encode"])
            with open(plain, "rb") as f:
                self.assertEqual(f.read(2), b"\xff\xfe")
            with open(encoded, "rb") as f:
                self.assertEqual(f.read(2), b"\x00\x01")
            texts, info = [], []
            for path in (plain, encoded):
                proc = subprocess.run([LOGCAT, path], capture_output=True, text=True, timeout=GUARD)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                texts.append(proc.stdout)
                proc = subprocess.run([LOGCAT, "--level", "INFO", path], capture_output=True, text=True,
                                      timeout=GUARD)
                info.append(proc.stdout)
        self.assertIn("HandleSessionConnectedEvent> pRemoteIpAddr = 127.0.0.1, nRemotePortNo = ", texts[0])
        # The message itself appears in the DEBUG hex dump of its bytes.
        self.assertIn("|logged ......   |", texts[0])
        self.assertRegex(texts[0], r"(?m)^\d{4}/\d\d/\d\d=\d\d:\d\d:\d\d\.\d{3} \[INFO \] \w+> ")
        self.assertNotIn("Data Length = ", info[0])  # the dumps are DEBUG

        # Times, ports, session and data keys, handshake keys and masks differ between
        # the runs; the texts do not.
        def mask(text):
            return re.sub(r"[0-9A-F]{32}|\[[A-Za-z0-9+/]{22}==\]|0x[0-9A-F]{2}|\d+", "#", text)
        self.assertEqual(mask(info[0]), mask(info[1]))


def private_driver_list(folder, driver_file="psqlodbcw.so"):
    """An ODBC driver list with one PostgreSQL driver only (the Unicode one unless named), for the host's
    environment."""
    driver = "/usr/lib/%s/odbc/%s" % (os.environ.get("NERLO_LIBRARY_ARCHITECTURE", "x86_64-linux-gnu"), driver_file)
    if not os.path.exists(driver):
        raise unittest.SkipTest("the PostgreSQL ODBC driver (odbc-postgresql) is not installed")
    with open(os.path.join(folder, "odbcinst.ini"), "w") as f:
        f.write("[PostgreSQL Unicode]\nDriver=%s\n" % driver)
    env = dict(os.environ, ODBCSYSINI=folder, ODBCINSTINI="odbcinst.ini", ODBCINI=os.path.join(folder, "odbc.ini"))
    return env


class DatabaseTestBase(unittest.TestCase):
    def setUp(self):
        self.servers = database_servers()
        if self.servers is None:
            self.skipTest("no test PostgreSQL: run under ctest (fixture db_servers_start)")
        self.work = tempfile.TemporaryDirectory()
        self.env = private_driver_list(self.work.name)
        self.env["NERLO_DB_PASSWORD"] = self.servers["PG_PASSWORD"]

    def tearDown(self):
        self.work.cleanup()

    def connection(self):
        return ["--db", "postgresql", "--db-port", self.servers["PG_PORT"], "--db-server", "127.0.0.1",
                "--db-name", self.servers["PG_DATABASE"], "--db-user", self.servers["PG_USER"]]

    def sql(self, statements, env=None):
        proc = subprocess.run([HOST, "sql"] + self.connection() + ["--"] + statements, capture_output=True,
                              text=True, timeout=GUARD, env=env or self.env)
        if "cannot load plug-in" in proc.stderr or "has no export" in proc.stderr:
            self.skipTest("plug-in not built yet: " + proc.stderr.strip())
        return proc


class SqlTest(DatabaseTestBase):
    def test_prints_a_known_table_with_names_and_record_count(self):
        proc = self.sql(["CREATE TEMPORARY TABLE host_sql_check (id INTEGER, name VARCHAR(20))",
                         "INSERT INTO host_sql_check VALUES (1, 'alpha'), (2, '\ud55c\uae00 beta'), (10, NULL)",
                         "SELECT id, name AS label FROM host_sql_check ORDER BY id"])
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        self.assertIn("> INSERT INTO host_sql_check VALUES (1, 'alpha'), (2, '\ud55c\uae00 beta'), (10, NULL)\n"
                      "record count: 3\n", proc.stdout)
        self.assertIn("> SELECT id, name AS label FROM host_sql_check ORDER BY id\n"
                      "id | label\n"
                      "---+--------\n"
                      "1  | alpha\n"
                      "2  | \ud55c\uae00 beta\n"
                      "10 |\n"
                      "(3 rows)\n> ", proc.stdout + "> ")  # one row count: no record count after a result set

    def test_control_characters_in_values_are_printed_as_escapes(self):
        # A stored text may be anyone's (the demo keeps its peers' messages).
        proc = self.sql(["SELECT chr(27) || '[2J' || chr(10) || 'x' || chr(155) AS t"])
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        self.assertIn("\n" + r"\x1b[2J\x0ax\u009b" + "\n(1 row)\n", proc.stdout)
        self.assertNotRegex(proc.stdout, "[\x00-\x09\x0b-\x1f\x7f\x80-\x9f]")

    def test_the_library_log_goes_to_the_named_folder_and_reads_with_logcat(self):
        folder = os.path.join(self.work.name, "dblog")
        proc = subprocess.run([HOST, "sql", "--log-dir", "dblog"] + self.connection() + ["SELECT 1 AS one"],
                              capture_output=True, text=True, timeout=GUARD, env=self.env, cwd=self.work.name)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        names = os.listdir(folder)
        self.assertEqual(len(names), 1, names)
        self.assertRegex(names[0], r"^OmrikDBInterface0\d\.log$")
        text = subprocess.run([LOGCAT, os.path.join(folder, names[0])], capture_output=True, text=True,
                              timeout=GUARD).stdout
        self.assertRegex(text, r"(?m)^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d COmrikODBC::Connect> Success$")
        self.assertNotIn(self.servers["PG_PASSWORD"], text)

    def test_a_refused_statement_prints_the_error_and_the_next_one_still_runs(self):
        proc = self.sql(["SELECT nope FROM host_sql_missing_table", "SELECT 42 AS answer"])
        self.assertEqual(proc.returncode, 1)
        # The alert shows the driver's message once, without carriage returns or blank lines; the error line
        # points at it.
        self.assertRegex(proc.stdout, r"> SELECT nope FROM host_sql_missing_table\nalert: [^\n]*\n(       [^\n]+\n)*"
                                      r"error: the statement failed \(the driver's message is in the alert above\)\n")
        self.assertEqual(proc.stdout.count('"host_sql_missing_table" does not exist'), 1, proc.stdout)
        self.assertNotIn("\r", proc.stdout)
        self.assertNotIn("\n\n", proc.stdout)
        self.assertIn("> SELECT 42 AS answer\nanswer\n------\n42\n(1 row)\n", proc.stdout)

    def test_a_wrong_password_is_reported_not_echoed(self):
        env = dict(self.env, NERLO_DB_PASSWORD="wrong-" + self.servers["PG_PASSWORD"])
        proc = self.sql(["SELECT 1"], env=env)
        self.assertEqual(proc.returncode, 1)
        self.assertIn("alert: ", proc.stdout)
        self.assertIn("error: cannot connect (the driver's message is in the alert above)\n", proc.stdout)
        self.assertEqual(proc.stdout.count("password authentication failed"), 1, proc.stdout)
        self.assertNotIn(env["NERLO_DB_PASSWORD"], proc.stdout + proc.stderr)

    def test_a_shell_reads_the_same_logins(self):
        # servers.sh holds servers.env's values (passwords with ; { } and spaces) for ". servers.sh".
        script = os.path.join(os.environ["NERLO_DB_SERVERS"], "servers.sh")
        names = sorted(self.servers)
        print_each = '. "$0" && for n in "$@"; do printf "%s\\0" "${!n}"; done'
        shown = subprocess.run(["bash", "-c", print_each, script] + names,
                               capture_output=True, text=True, timeout=GUARD, check=True).stdout
        self.assertEqual(dict(zip(names, shown.split("\0"))), self.servers)

    def test_non_ascii_text_reaches_a_driver_of_8_bit_text_under_the_users_locale(self):
        # The driver manager converts the statement for the ANSI driver by the process locale.
        env = dict(private_driver_list(self.work.name, "psqlodbca.so"), LC_ALL="C.UTF-8",
                   NERLO_DB_PASSWORD=self.servers["PG_PASSWORD"])
        proc = self.sql(["CREATE TEMPORARY TABLE host_sql_locale (s VARCHAR(40))",
                         "INSERT INTO host_sql_locale VALUES ('hi \u2713 \ud55c\uad6d')",
                         "SELECT encode(convert_to(s, 'UTF8'), 'hex') AS h FROM host_sql_locale"], env=env)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        self.assertIn("\n686920e29c9320ed959ceab5ad\n(1 row)\n", proc.stdout)

    def test_an_unset_password_variable_is_named(self):
        env = {k: v for k, v in self.env.items() if k != "NERLO_DB_PASSWORD"}
        proc = self.sql(["SELECT 1"], env=env)
        self.assertEqual(proc.returncode, 1)
        self.assertRegex(proc.stdout, r"(?m)^error: cannot connect.*; \$NERLO_DB_PASSWORD is not set, so no password "
                                      r"was given$")


@unittest.skipIf(websockets is None, "python3-websockets is not installed")
class DemoDatabaseTest(DatabaseTestBase):
    def test_messages_are_stored_and_replayed_to_a_new_page(self):
        self.sql(["DROP TABLE IF EXISTS nerlo_demo_messages"])
        ws_port, tcp_port = free_port(), free_port()
        host = HostProcess(["demo", "--ws-port", str(ws_port), "--tcp-port", str(tcp_port)] + self.connection(),
                           "Ctrl-C stops", cwd=self.work.name, env=self.env)
        texts = ["first", "it's \"quoted\" and \ud55c\uae00", "\U0001F600" * 3999 + "xy"]

        async def talk_then_rejoin():
            async with websockets.connect("ws://127.0.0.1:%d/" % ws_port) as page:
                await next_of_type(page, "welcome")
                for text in texts:
                    await page.send(text)
                    sent = await next_of_type(page, "chat")
            async with websockets.connect("ws://127.0.0.1:%d/" % ws_port) as later:
                await next_of_type(later, "welcome")
                return sent, [await next_of_type(later, "history") for _ in texts]

        sent, replayed = run(talk_then_rejoin())
        out, _ = host.stop()
        # A text longer than a replayed line is cut after 4000 characters, and marked.
        self.assertEqual([(m["text"], m["cut"]) for m in replayed],
                         [(texts[0], False), (texts[1], False), ("\U0001F600" * 3999 + "x", True)])
        # Replayed lines carry the date and the minute they were sent.
        self.assertRegex(sent["date"], r"^\d{4}-\d\d-\d\d$")
        self.assertEqual((replayed[2]["date"], replayed[2]["time"]), (sent["date"], sent["time"][:5]))
        self.assertIn("messages: stored in nerlo_demo_messages", out)
        stored = self.sql(["SELECT COUNT(*) AS n FROM nerlo_demo_messages"])
        self.assertIn("n\n-\n3\n", stored.stdout)

    def replay(self):
        """The history a new page gets from a demo started on the stored table, as (date, time, text, cut)."""
        ws_port, tcp_port = free_port(), free_port()
        host = HostProcess(["demo", "--ws-port", str(ws_port), "--tcp-port", str(tcp_port)] + self.connection(),
                           "Ctrl-C stops", cwd=self.work.name, env=self.env)

        async def join():
            async with websockets.connect("ws://127.0.0.1:%d/" % ws_port, max_size=None) as page:
                await next_of_type(page, "welcome")
                history = []
                while True:  # the history comes between the welcome and the first list of peers
                    message = json.loads(await page.recv())
                    if message["type"] == "peers":
                        return history
                    history.append(message)

        history = run(join())
        host.stop()
        return [(m["date"], m["time"], m["text"], m["cut"]) for m in history]

    def test_the_replay_is_bounded_in_count_and_bytes(self):
        self.assertEqual(self.sql([
            "DROP TABLE IF EXISTS nerlo_demo_messages",
            "CREATE TABLE nerlo_demo_messages (seq BIGINT NOT NULL, sent_at VARCHAR(16) NOT NULL, "
            "sender VARCHAR(80) NOT NULL, body TEXT NOT NULL)",
            "INSERT INTO nerlo_demo_messages SELECT g, '2026-12-24 10:' || lpad(g::text, 2, '0'), 'tcp 127.0.0.1:1', "
            "'line ' || g FROM generate_series(1, 30) g",
            # A row from before dates were kept, then a 10 MB text.
            "INSERT INTO nerlo_demo_messages VALUES (31, '12:34:56', 'ws 127.0.0.1:2', 'no date')",
            "INSERT INTO nerlo_demo_messages VALUES (32, '2026-12-24 11:00', 'ws 127.0.0.1:2', repeat('y', 10000000))",
        ]).returncode, 0)
        self.assertEqual(self.replay(),
                         [("2026-12-24", "10:%02d" % n, "line %d" % n, False) for n in range(13, 31)] +
                         [("", "12:34:56", "no date", False), ("2026-12-24", "11:00", "y" * 4000, True)])

        # Sixteen texts of 4000 bytes fill the replay's 64 KiB: the older lines stay out.
        self.assertEqual(self.sql([
            "INSERT INTO nerlo_demo_messages SELECT g, '2026-12-24 12:00', 'tcp 127.0.0.1:1', repeat('z', 4000) "
            "FROM generate_series(33, 48) g"]).returncode, 0)
        self.assertEqual(self.replay(), [("2026-12-24", "12:00", "z" * 4000, False)] * 16)
        # The table made above without an index got one at the first start (and the second start kept it).
        indexes = self.sql(["SELECT indexdef FROM pg_indexes WHERE tablename = 'nerlo_demo_messages'"])
        self.assertIn("USING btree (seq)", indexes.stdout)


if __name__ == "__main__":
    result = unittest.main(exit=False, verbosity=2).result
    if not result.wasSuccessful():
        sys.exit(1)
    if result.testsRun > 0 and len(result.skipped) == result.testsRun:
        sys.exit(77)
