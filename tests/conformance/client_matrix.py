#!/usr/bin/env python3
"""One real WebSocket client against nerlo-host echo: client_matrix.py CLIENT
runs the client's program (one process, all cases in one sequence), stops the
server when the client waits for the server's close, checks that every case
passed and that the client's row in docs/conformance.md says what this run saw.
--shell runs it against the echo page of nerlo-shell instead ($NERLO_SHELL,
under a display), with a table of its own. --write rewrites the row instead.
Exit code 77 (skipped) when the client is not installed or too old."""
import http.server
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from doc_tables import replace_section  # noqa: E402
from echo_server import EchoServer, ShellEchoServer, free_port  # noqa: E402
from matrix_cases import CASES, SERVER_CLOSE_WAITING  # noqa: E402

DOC = os.path.join(HERE, "..", "..", "docs", "conformance.md")
E2E = os.path.join(HERE, "..", "e2e")
CLIENTS_DIR = os.path.join(HERE, "clients")
PYTHON = "/usr/bin/python3"
GUARD = 120  # seconds before a client that never ends fails (a hang guard)


def process_client(name, package, needs, command, module=None, build=None):
    return {"name": name, "package": package, "needs": needs, "module": module, "build": build,
            "command": command}


def python_client(library):
    return process_client("Python %s" % library, "Debian python3-%s" % library, [PYTHON],
                          lambda port, _: [PYTHON, os.path.join(CLIENTS_DIR, "python_clients.py"), library, str(port)],
                          module=library)


def node_client(name, package, flags, mode, min_version=None):
    script = os.path.join(CLIENTS_DIR, "node_client.mjs")
    client = process_client(name, package, ["node"], lambda port, _: ["node"] + flags + [script, mode, str(port)])
    client.update(flags=flags, min_node=min_version)
    return client


def node_version():
    """(major, minor) of the node on PATH: "v18.19.0" gives (18, 19)."""
    text = subprocess.run(["node", "--version"], capture_output=True, text=True).stdout.strip()
    return tuple(int(part) for part in text.lstrip("v").split(".")[:2])


def build_gorilla(workdir):
    """Builds the Go client offline against Debian's Go sources."""
    binary = os.path.join(workdir, "gorilla_client")
    env = dict(os.environ, GOPATH="/usr/share/gocode", GO111MODULE="off", GOPROXY="off", GOFLAGS="",
               GOCACHE=os.path.join(workdir, "go-cache"))
    subprocess.run(["go", "build", "-o", binary, os.path.join(CLIENTS_DIR, "gorilla", "main.go")],
                   env=env, check=True, timeout=GUARD)


def chromium_command(page, profile):
    command = ["chromium", "--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               "--user-data-dir=" + profile]
    if os.geteuid() == 0:
        command.append("--no-sandbox")  # Chromium refuses to start as root with its sandbox
    return command + [page]


def firefox_command(page, profile):
    # A profile that starts quietly: no first-run pages, updates, reports or remote settings.
    with open(os.path.join(profile, "user.js"), "w") as f:
        for pref in ('"browser.shell.checkDefaultBrowser", false', '"app.update.enabled", false',
                     '"datareporting.policy.dataSubmissionEnabled", false', '"toolkit.telemetry.enabled", false',
                     '"browser.startup.homepage_override.mstone", "ignore"',
                     '"network.captive-portal-service.enabled", false',
                     '"browser.aboutwelcome.enabled", false', '"services.settings.server", "http://127.0.0.1:9/"'):
            f.write("user_pref(%s);\n" % pref)
    return ["firefox-esr", "--headless", "--no-remote", "--profile", profile, page]


def browser_client(name, package, program, command):
    return {"name": name, "package": package, "needs": [program], "module": None, "build": None,
            "browser": command}


CLIENTS = {
    "chromium": browser_client("Chromium (headless)", "Debian chromium", "chromium", chromium_command),
    "firefox": browser_client("Firefox ESR (headless)", "Debian firefox-esr", "firefox-esr", firefox_command),
    "node_ws": node_client("Node ws", "npm ws (tests/e2e)", [], "ws"),
    # --experimental-websocket came with Node 20.10; an older node refuses it as a bad option.
    "node_builtin": node_client("Node built-in WebSocket", "node 20 --experimental-websocket",
                                ["--experimental-websocket"], "builtin", min_version=(20, 10)),
    "python_websockets": python_client("websockets"),
    "python_aiohttp": python_client("aiohttp"),
    "python_tornado": python_client("tornado"),
    "go_gorilla": process_client("Go gorilla/websocket", "Debian golang-github-gorilla-websocket-dev", ["go"],
                                 lambda port, workdir: [os.path.join(workdir, "gorilla_client"), str(port)],
                                 build=build_gorilla),
}


def installed(client):
    if not all(shutil.which(p) for p in client["needs"]):
        return False
    if client["module"]:
        return subprocess.run([PYTHON, "-c", "import " + client["module"]], capture_output=True).returncode == 0
    if client["name"] == "Node ws":
        return os.path.isdir(os.path.join(E2E, "node_modules", "ws"))
    if client["build"] is build_gorilla:
        return os.path.isdir("/usr/share/gocode/src/github.com/gorilla/websocket")
    return True


def too_old(client):
    """Why the installed client cannot run, or None."""
    wanted = client.get("min_node")
    have = node_version() if wanted else None
    if wanted and have < wanted:
        return "node %d.%d is older than %d.%d, which %s needs" % (have + wanted + (" ".join(client["flags"]),))
    return None


class PageReports:
    """A loopback HTTP server for a browser client: serves the page and collects
    the lines it posts to /report."""

    def __init__(self):
        self.lines = queue.Queue()
        reports = self.lines

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args, **kw):
                super().__init__(*args, directory=CLIENTS_DIR, **kw)

            def do_POST(self):
                body = self.rfile.read(int(self.headers["Content-Length"])).decode("utf-8")
                self.send_response(204)
                self.end_headers()
                reports.put(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", free_port()), Handler)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def page(self, ws_port):
        return "http://127.0.0.1:%d/browser_page.html?port=%d" % (self.httpd.server_address[1], ws_port)

    def read(self):
        while True:
            try:
                line = self.lines.get(timeout=GUARD)
            except queue.Empty:
                yield "error: the page reported nothing for %d s" % GUARD
                return
            if line == "end":
                return
            yield line

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def run_client(client, make_server):
    """{case: "ok" | "n/a: why" | "fail: what"} and the client's whole output."""
    workdir = tempfile.mkdtemp(prefix="nerlo-client-")
    reports = None
    server = make_server()
    results, lines, stopped = {}, [], False
    try:
        if client["build"]:
            client["build"](workdir)
        if "browser" in client:
            reports = PageReports()
            proc = subprocess.Popen(client["browser"](reports.page(server.port), workdir), stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
            source = reports.read()
        else:
            proc = subprocess.Popen(client["command"](server.port, workdir), stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, text=True, cwd=HERE)
            source = (line.rstrip("\n") for line in proc.stdout)
        try:
            for line in source:
                lines.append(line)
                if line == SERVER_CLOSE_WAITING:
                    server.stop()
                    stopped = True
                    continue
                case, _, outcome = line.partition(" ")
                if case in CASES:
                    results[case] = outcome
            if "browser" not in client:
                proc.wait(timeout=GUARD)
        finally:
            proc.kill()
            proc.wait()
    finally:
        if reports:
            reports.close()
        if not stopped:
            server.stop()
        shutil.rmtree(workdir, ignore_errors=True)
    return results, "\n".join(lines)


def row(client, results):
    cells = []
    for case in CASES:
        outcome = results.get(case, "fail: not reached")
        cells.append("passed" if outcome == "ok" else outcome.removeprefix("ok: "))
    verdict = "passed" if all(results.get(c, "").split(":")[0] in ("ok", "n/a") for c in CASES) else "FAILED"
    return "| %s | %s | %s | %s |" % (client["name"], client["package"], " | ".join(cells), verdict)


TABLE_HEAD = ("| Client | From | Connect | ASCII | Korean | Emoji | 1 MiB | Ping | Close 4000 \"bye now\" "
              "| Server closes first | Binary message | Asks for a subprotocol | Result |\n"
              "|---|---|---|---|---|---|---|---|---|---|---|---|---|\n")


def section_text(section_name):
    with open(DOC, encoding="utf-8") as f:
        doc = f.read()
    return doc.split("<!-- %s:begin -->\n" % section_name, 1)[1].split("<!-- %s:end -->" % section_name, 1)[0]


def rewrite_row(section_name, name, line):
    section = section_text(section_name)
    rows = {r.split(" | ")[0]: r for r in section.splitlines() if r.startswith("| ") and not r.startswith("| Client")}
    rows["| " + name] = line
    order = [CLIENTS[k]["name"] for k in CLIENTS]
    body = TABLE_HEAD + "".join(rows["| " + n] + "\n" for n in order if "| " + n in rows)
    replace_section(DOC, section_name, body)


class ClientMatrix(unittest.TestCase):
    def test_client(self):
        client = CLIENTS[CLIENT]
        results, output = run_client(client, ShellEchoServer if SHELL else EchoServer)
        line = row(client, results)
        for case in CASES:
            with self.subTest(case=case):
                self.assertIn(results.get(case, "fail: not reached").split(":")[0], ("ok", "n/a"), output)
        section = "shell-clients" if SHELL else "clients"
        if WRITE:
            rewrite_row(section, client["name"], line)
        rerun = "client_matrix.py %s%s --write" % ("--shell " if SHELL else "", CLIENT)
        self.assertIn(line + "\n", section_text(section), "docs/conformance.md differs: " + rerun)


if __name__ == "__main__":
    WRITE = "--write" in sys.argv
    SHELL = "--shell" in sys.argv
    CLIENT = [a for a in sys.argv[1:] if a not in ("--write", "--shell")][0]
    if not installed(CLIENTS[CLIENT]):
        print("client_matrix: %s is not installed (scripts/install-deps.sh)" % CLIENT)
        sys.exit(77)
    reason = too_old(CLIENTS[CLIENT])
    if reason:
        print("client_matrix: %s skipped: %s" % (CLIENT, reason))
        sys.exit(77)
    unittest.main(argv=sys.argv[:1])
