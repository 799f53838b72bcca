#!/usr/bin/env python3
"""nerlo-shell against a hostile page and a hostile network: the attack pages of
tests/shell/attacks in test mode under Xvfb, with real clients and a local HTTP
server for another origin. Each class is one ctest case."""

import asyncio
import glob
import os
import queue
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from loopback import free_port, listening_addresses  # noqa: E402
from shell_pages_test import GUARD, SHELL, LoopbackPageServer, Shell, ShellTest, websockets  # noqa: E402

ATTACKS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "attacks")


def attack_uri(name, **params):
    uri = "file://" + urllib.parse.quote(os.path.join(ATTACKS, name))
    return uri + ("?" + urllib.parse.urlencode(params) if params else "")


def ends_listening(port):
    """Waits until nothing listens on the port: the shell ends a document's
    instances when it reads the end of that document's connection, a moment
    after the page could report. False when something still listens after GUARD."""
    deadline = time.monotonic() + GUARD
    while listening_addresses(port):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


class Beacons(LoopbackPageServer):
    """An HTTP server on a loopback port: pages report to /report?..., it serves
    the attack pages under /attacks/ and frame_probe.html as /probe.html, and
    any other path is a page of another origin that reports and, once the
    harness says so (/go answers), goes back in the history."""

    def __init__(self):
        self.reports = queue.Queue()
        self.go = threading.Event()
        super().__init__(self._body)

    def _body(self, path):
        if path.startswith("/report?"):
            self.reports.put(dict(urllib.parse.parse_qsl(path.split("?", 1)[1])))
            return b"ok"
        if path.startswith("/go"):
            self.go.wait(GUARD)
            return b"go"
        if path.startswith("/probe.html"):
            return self._file("frame_probe.html")
        if path.startswith("/attacks/"):
            return self._file(os.path.basename(path.split("?")[0]))
        return (b"<!doctype html><script>"
                b"fetch('/report?where=foreign&nerlo=' + typeof window.nerlo)"
                b".then(() => fetch('/go')).then(() => history.back());</script>")

    @staticmethod
    def _file(name):
        with open(os.path.join(ATTACKS, name), "rb") as f:
            return f.read()

    def report(self):
        return self.reports.get(timeout=GUARD)

    def close(self):
        self.go.set()
        super().close()


class ListenTest(ShellTest):
    """A page's servers listen on loopback unless --bind says otherwise, and the
    connected detail carries the handshake's Origin when it had one."""

    def test_loopback_by_default_and_bind(self):
        for options, address in [([], "127.0.0.1"), (["--bind", "0.0.0.0"], "0.0.0.0")]:
            with self.subTest(options=options):
                ws_port, tcp_port = free_port(), free_port()
                shell = Shell(attack_uri("listen.html", ws=ws_port, tcp=tcp_port), *options)
                try:
                    shell.wait_for("listening")
                    self.assertEqual(listening_addresses(ws_port), [address])
                    self.assertEqual(listening_addresses(tcp_port), [address])
                finally:
                    shell.kill()

    def test_bad_bind_address(self):
        proc = subprocess.run([SHELL, "--test", "--bind", "localhost", attack_uri("listen.html")], capture_output=True,
                              text=True, timeout=GUARD)
        self.assertEqual(proc.returncode, 2)
        self.assertIn("--bind takes an IPv4 address", proc.stderr)

    def test_origin_in_the_connected_detail(self):
        if websockets is None:
            self.skipTest("python3-websockets missing")
        ws_port = free_port()
        shell = Shell(attack_uri("listen.html", ws=ws_port, tcp=free_port()))
        shell.wait_for("listening")

        async def clients():
            url = "ws://127.0.0.1:%d/" % ws_port
            async with websockets.client.connect(url, origin="http://evil.example:8080"):
                pass
            async with websockets.client.connect(url) as plain:
                await plain.send("done")

        asyncio.run(clients())
        out = self.assertPassed(shell)
        self.assertEqual([line for line in out.splitlines() if line.startswith("console.log: origin")],
                         ['console.log: origin "http://evil.example:8080"', "console.log: origin none"])


class DocumentEndTest(ShellTest):
    """Servers end with their document whatever the navigation, and going back
    gives a fresh document, never a cached one with a dead bridge."""

    def test_to_another_origin_and_back(self):
        beacons = Beacons()
        try:
            port = free_port()
            shell = Shell(attack_uri("document_end.html", ws=port, to=beacons.origin + "/foreign.html"))
            shell.wait_for("serving")
            self.assertEqual(beacons.report(), {"where": "foreign", "nerlo": "undefined"})
            self.assertTrue(ends_listening(port), "the left page's server still listens")
            beacons.go.set()
            shell.wait_for("fresh start")
            self.assertPassed(shell)
        finally:
            beacons.close()

    def test_to_a_page_of_the_same_folder_and_back(self):
        port = free_port()
        shell = Shell(attack_uri("document_end.html", ws=port, to="document_end_sibling.html?ws=%d" % port))
        shell.wait_for("sibling checked fine")
        shell.wait_for("fresh start")
        self.assertPassed(shell)


class FramesTest(ShellTest):
    """No frame reaches the bridge: a file of the same folder and another origin
    are kept out by the engine; a frame of the page's own origin (srcdoc, or a
    page of the same server) ends the page's bridge, and its instances, before
    its first script runs."""

    def test_frames_of_other_origins(self):
        beacons = Beacons()
        try:
            shell = Shell(attack_uri("frames.html", other=beacons.origin + "/probe.html"))
            self.assertIn("all checks held", self.assertPassed(shell))
        finally:
            beacons.close()

    def test_frames_of_the_page_s_own_origin(self):
        beacons = Beacons()
        try:
            for kind in ("srcdoc", "same origin"):
                with self.subTest(kind=kind):
                    port = free_port()
                    if kind == "srcdoc":
                        shell = Shell(attack_uri("own_origin_frame.html", ws=port, beacon=beacons.origin))
                    else:
                        query = urllib.parse.urlencode({"ws": port, "beacon": beacons.origin, "frame": "/probe.html"})
                        shell = Shell(beacons.origin + "/attacks/own_origin_frame.html?" + query,
                                      "--allow-origin", beacons.origin)
                    try:
                        report = beacons.report()
                        self.assertEqual((report["frame"], report["top"]), ("blocked", "blocked"))
                        self.assertRegex(report["page"], "^ended: nerlo: the bridge of this page ended when a frame "
                                         "of its own origin opened")
                        self.assertTrue(ends_listening(port), "the page's server still listens")
                    finally:
                        shell.kill()
        finally:
            beacons.close()


class IsolationTest(ShellTest):
    """window.nerlo is a frozen object of native functions; the bridge's scripts
    run in a world of their own that the page's changed built-ins do not reach."""

    def test_frozen_and_isolated(self):
        shell = Shell(attack_uri("isolation.html", ws=free_port()))
        self.assertIn("all checks held", self.assertPassed(shell))


class CredentialTest(ShellTest):
    """Nothing a web process or another local program could connect to: no socket,
    no folder, and SIGTERM, SIGINT or SIGHUP still end everything cleanly."""

    def test_nothing_to_connect_to_and_signals(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name), tempfile.TemporaryDirectory() as tmp:
                env = dict(os.environ, TMPDIR=tmp)
                port = free_port()
                shell = Shell(attack_uri("listen.html", ws=port, tcp=free_port()), env=env)
                shell.wait_for("listening")
                sockets = [p for p in glob.glob(os.path.join(tmp, "**"), recursive=True)
                           if stat.S_ISSOCK(os.lstat(p).st_mode)]
                self.assertEqual(sockets, [])
                shell.proc.send_signal(sig)
                rc, out, err = shell.finish()
                self.assertEqual(rc, 128 + sig, err)
                self.assertEqual(os.listdir(tmp), [])
                self.assertEqual(listening_addresses(port), [])


class SymlinkTest(ShellTest):
    """A symbolic link inside the start folder to a place outside it admits nothing there."""

    def test_link_out_of_the_folder(self):
        beacons = Beacons()
        with tempfile.TemporaryDirectory() as root:
            try:
                os.makedirs(os.path.join(root, "start"))
                os.makedirs(os.path.join(root, "outside"))
                os.symlink("../outside", os.path.join(root, "start", "link"))
                beacon = ("<!doctype html><script>fetch('%s/report?where=%%s&nerlo=' + typeof window.nerlo,"
                          " {mode: 'no-cors'})%%s</script>" % beacons.origin)
                with open(os.path.join(root, "start", "index.html"), "w") as f:
                    f.write(beacon % ("index", ".then(() => { location.href = 'link/evil.html'; })"))
                with open(os.path.join(root, "outside", "evil.html"), "w") as f:
                    f.write(beacon % ("evil", ""))
                shell = Shell(os.path.join(root, "start", "index.html"))
                self.assertEqual(beacons.report(), {"where": "index", "nerlo": "object"})
                self.assertEqual(beacons.report(), {"where": "evil", "nerlo": "undefined"})
                shell.kill()
            finally:
                beacons.close()


class HostileArgumentsTest(ShellTest):
    """Re-entrant valueOf and toString, a throwing one and a huge argument are
    exceptions of their own call; the bridge stays whole."""

    def test_hostile_arguments(self):
        shell = Shell(attack_uri("hostile_arguments.html", ws=free_port()))
        out = self.assertPassed(shell)
        self.assertIn("console.log: the console still works", out)
        self.assertIn("all checks held", out)


class RangesTest(ShellTest):
    """A number that is no integer of the argument's C type is a RangeError naming it."""

    def test_ranges(self):
        shell = Shell(attack_uri("ranges.html", ws=free_port(), tcp=free_port()))
        self.assertIn("all checks held", self.assertPassed(shell))


class ExitTest(ShellTest):
    """Outside test mode a page cannot end the shell."""

    def test_exit_outside_test_mode(self):
        proc = subprocess.Popen([SHELL, attack_uri("exit.html")], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                stdin=subprocess.DEVNULL, text=True)
        try:
            for line in proc.stdout:
                if "exit" in line:
                    self.assertIn("exit refused: nerlo.exit: only a shell started with --test", line)
                    break
            self.assertIsNone(proc.poll())
            proc.send_signal(signal.SIGTERM)
            self.assertEqual(proc.wait(GUARD), 143)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            proc.stdout.close()
            proc.stderr.close()


class LogPathTest(ShellTest):
    """A page's log paths stay inside the shell's log folder (--log-dir)."""

    def test_log_paths(self):
        with tempfile.TemporaryDirectory() as root:
            logs = os.path.join(root, "a", "b", "logs")
            shell = Shell(attack_uri("log_paths.html", ws=free_port(), escape="../../escape"), "--log-dir", logs)
            self.assertIn("all checks held", self.assertPassed(shell))
            self.assertFalse(os.path.exists(os.path.join(root, "a", "escape")))
            self.assertTrue(glob.glob(os.path.join(logs, "mine", "page_*.log")), os.listdir(root))
            shutil.rmtree(os.path.join(root, "a"))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:])
