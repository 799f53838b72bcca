#!/usr/bin/env python3
"""The Debian packages of debian/, built from a copy of the source tree with
dpkg-buildpackage as a Debian developer builds them, checked by lintian (any
error or warning fails), installed on this machine with apt, and used from the
installed paths: nerlo-host --version, the demo with a WebSocket and a TCP
client, and the example hosts installed with libnerlo-dev, built through
pkg-config and find_package and run against a real client. The packages are
purged again at the end; one run at a time holds /tmp/nerlo-packages.lock."""

import asyncio
import fcntl
import glob
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from example_host import GUARD, check_echo_host, markdown_blocks, run_shell, websockets  # noqa: E402
from loopback import free_port, read_tcp_frame, tcp_frame  # noqa: E402

SOURCE_DIR = os.environ.get("NERLO_SOURCE_DIR", "")
VERSION = os.environ.get("NERLO_VERSION", "")
LIBRARIES = {"libnerloplatform1": "NerloPlatform", "libnerlowebsocketserver1": "NerloWebSocketServer",
             "libnerlotcpserver1": "NerloTcpServer", "libnerlodatabase1": "NerloDatabase"}
PROGRAM_PACKAGES = ["nerlo-tools", "nerlo-shell"]
PACKAGES = list(LIBRARIES) + ["libnerlo-dev"] + PROGRAM_PACKAGES
EXAMPLES = "/usr/share/doc/libnerlo-dev/examples"


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


def control_field(deb, field):
    return run(["dpkg-deb", "-f", deb, field], check=True).stdout.strip()


def contents(deb):
    listing = run(["dpkg-deb", "-c", deb], check=True).stdout
    return {line.split(None, 5)[5].split(" -> ")[0].lstrip(".").rstrip("/") for line in listing.splitlines()}


def control_file(deb, name):
    done = run(["dpkg-deb", "--info", deb, name])
    return done.stdout if done.returncode == 0 else None


def copy_source(destination):
    """The files git knows of (and new ones it does not ignore): no build folders."""
    files = run(["git", "-C", SOURCE_DIR, "ls-files", "-co", "--exclude-standard", "-z"], check=True).stdout
    for path in filter(None, files.split("\0")):
        source = os.path.join(SOURCE_DIR, path)
        if os.path.isfile(source):
            os.makedirs(os.path.dirname(os.path.join(destination, path)), exist_ok=True)
            shutil.copy2(source, os.path.join(destination, path))


def readelf(*args):
    return run(["readelf", "-W"] + list(args), check=True).stdout


class PackagesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for tool in ("dpkg-buildpackage", "dh", "lintian", "apt-get", "git"):
            if not shutil.which(tool):
                raise unittest.SkipTest("%s is missing (scripts/install-deps.sh installs it)" % tool)
        if os.geteuid() != 0:
            raise unittest.SkipTest("installing the packages with apt needs root")
        cls.lock = open("/tmp/nerlo-packages.lock", "w")
        fcntl.flock(cls.lock, fcntl.LOCK_EX)
        cls.work = tempfile.mkdtemp(prefix="nerlo-packages-")
        cls.installed = []
        try:
            cls.build_and_install()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def build_and_install(cls):
        tree = os.path.join(cls.work, "nerlo")
        copy_source(tree)
        # Level 4: a symbol that appears or vanishes fails the build until debian/*.symbols has it.
        env = dict(os.environ, DEB_BUILD_OPTIONS="parallel=%d" % len(os.sched_getaffinity(0)),
                   DPKG_GENSYMBOLS_CHECK_LEVEL="4")
        built = run(["dpkg-buildpackage", "-b", "-uc", "-us"], cwd=tree, env=env, timeout=1800)
        if built.returncode != 0:
            raise AssertionError("dpkg-buildpackage failed:\n" + (built.stdout + built.stderr)[-6000:])
        cls.debs = {control_field(deb, "Package"): deb for deb in glob.glob(os.path.join(cls.work, "*.deb"))}
        (cls.changes,) = glob.glob(os.path.join(cls.work, "*.changes"))
        cls.multiarch = run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"], check=True).stdout.strip()
        install = run(["apt-get", "install", "-y", "-q", "--no-install-recommends", "-o", "DPkg::Lock::Timeout=300"]
                      + sorted(cls.debs.values()), timeout=600, env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
        cls.installed = sorted(cls.debs)
        if install.returncode != 0:
            raise AssertionError("apt-get install failed:\n" + install.stdout + install.stderr)

    @classmethod
    def tearDownClass(cls):
        if cls.installed:
            run(["apt-get", "purge", "-y", "-q", "-o", "DPkg::Lock::Timeout=300"] + cls.installed, timeout=600)
            cls.installed = []
        shutil.rmtree(cls.work, ignore_errors=True)
        cls.lock.close()

    def test_lintian_finds_no_error_or_warning(self):
        done = run(["lintian", "--fail-on", "error,warning", self.changes], timeout=600)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertNotRegex(done.stdout, r"(?m)^[EW]: ")
        # An override says why, in a comment right above it.
        for path in glob.glob(os.path.join(SOURCE_DIR, "debian", "*lintian-overrides")):
            with open(path, encoding="utf-8") as f:
                lines = f.read().splitlines()
            for number, line in enumerate(lines):
                if line and not line.startswith("#"):
                    self.assertTrue(number > 0 and lines[number - 1].startswith("#"), "%s: %s" % (path, line))

    def test_every_package_and_its_debug_symbols(self):
        self.assertEqual(sorted(self.debs), sorted(PACKAGES + [p + "-dbgsym" for p in PACKAGES if p != "libnerlo-dev"]))
        for package, deb in self.debs.items():
            with self.subTest(package):
                self.assertEqual(control_field(deb, "Version"), VERSION)
                self.assertEqual(control_field(deb, "Maintainer"), "Nerlo Maintainers <maintainers@nerlo.org>")
                if not package.endswith("-dbgsym"):  # whose doc folder is a link to their package's
                    for file in ("copyright", "changelog.gz"):
                        self.assertIn("/usr/share/doc/%s/%s" % (package, file), contents(deb))
        for package in LIBRARIES:
            self.assertEqual(control_field(self.debs[package], "Multi-Arch"), "same")
        self.assertEqual(control_field(self.debs["libnerlo-dev"], "Multi-Arch"), "same")
        for package in PROGRAM_PACKAGES:
            self.assertEqual(control_field(self.debs[package], "Multi-Arch"), "foreign")
        database = self.debs["libnerlodatabase1"]
        self.assertEqual(control_field(database, "Recommends"), "odbc-postgresql | odbc-mariadb")
        self.assertEqual(control_field(database, "Suggests"), "odbc-mariadb, odbc-postgresql")
        self.assertRegex(control_field(database, "Depends"), r"(^|, )libodbc2 \(")

    def test_libraries_are_named_after_their_sonames_with_triggers_and_symbols(self):
        libdir = "/usr/lib/" + self.multiarch
        for package, name in LIBRARIES.items():
            with self.subTest(package):
                deb = self.debs[package]
                real = "%s/lib%s.so.%s" % (libdir, name, VERSION)
                self.assertEqual(sorted(p for p in contents(deb) if p.startswith(libdir + "/")),
                                 ["%s/lib%s.so.1" % (libdir, name), real])
                self.assertIn("Library soname: [lib%s.so.1]" % name, readelf("-d", real))
                self.assertEqual(package, "lib%s1" % name.lower())
                self.assertEqual(control_file(deb, "triggers").strip().splitlines()[-1], "activate-noawait ldconfig")
                self.assertIsNone(control_file(deb, "postinst"))
                symbols = control_file(deb, "symbols")
                self.assertTrue(symbols.startswith("lib%s.so.1 %s #MINVER#" % (name, package)), symbols)
                # Every function a host calls is versioned NERLO_1; the runtime's
                # interface for its plug-ins NERLO_PRIVATE.
                exported = re.findall(r"\s(\w+)@@(\w+)$", readelf("--dyn-syms", real), re.M)
                self.assertTrue(exported)
                for function, version in exported:
                    self.assertEqual(version, "NERLO_PRIVATE" if function.startswith("npx_") else "NERLO_1", function)
                    if version == "NERLO_1":
                        self.assertIn(" %s@NERLO_1 " % function, symbols)
                self.assertNotIn("RUNPATH", readelf("-d", real))

    def test_binaries_are_stripped_and_hardened(self):
        programs = ["/usr/bin/nerlo-host", "/usr/bin/nerlo-logcat", "/usr/bin/nerlo-shell"]
        libraries = ["/usr/lib/%s/lib%s.so.%s" % (self.multiarch, name, VERSION) for name in LIBRARIES.values()]
        for path in programs + libraries:
            with self.subTest(path):
                sections = readelf("-S", path)
                self.assertNotIn(".debug_info", sections)
                self.assertNotIn(".symtab", sections)
                dynamic = readelf("-d", path)
                self.assertRegex(dynamic, r"\(FLAGS\)\s+BIND_NOW|\(FLAGS_1\).*\bNOW\b")
                self.assertIn("GNU_RELRO", readelf("-l", path))
                self.assertNotIn("RUNPATH", dynamic)
                if path in programs:
                    self.assertIn("Type:                              DYN", readelf("-h", path))
                    self.assertRegex(dynamic, r"\(FLAGS_1\).*\bPIE\b")
        imported = readelf("--dyn-syms", "/usr/bin/nerlo-host")
        self.assertIn("__stack_chk_fail", imported)
        self.assertRegex(imported, r"__\w+_chk\b")  # fortified C library calls
        # Their debug information is in the -dbgsym packages, found by build id.
        build_id = re.search(r"Build ID: (\w+)", run(["readelf", "-n", "/usr/bin/nerlo-host"]).stdout).group(1)
        self.assertTrue(os.path.exists("/usr/lib/debug/.build-id/%s/%s.debug" % (build_id[:2], build_id[2:])))

    def test_installed_programs_print_their_versions_and_have_manual_pages(self):
        for program in ("nerlo-host", "nerlo-logcat", "nerlo-shell"):
            for option in ("--version", "-V"):
                done = run(["/usr/bin/" + program, option], timeout=GUARD)
                self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "%s %s\n" % (program, VERSION), ""))
            self.assertEqual(run(["man", "-w", program]).stdout.strip(), "/usr/share/man/man1/%s.1.gz" % program)
            self.assertTrue(os.path.exists("/usr/share/bash-completion/completions/" + program))
        for path in ("/usr/share/nerlo/shell/pages/chat/index.html", "/usr/share/nerlo/shell/js/nerlo.js",
                     "/usr/lib/%s/nerlo-shell/libnerlo-shell-bridge.so" % self.multiarch):
            self.assertTrue(os.path.exists(path), path)

    def test_installed_demo_bridges_websocket_and_tcp_clients(self):
        if websockets is None:
            self.skipTest("python3-websockets is not installed")
        ws, tcp = free_port(), free_port()
        state = os.path.join(self.work, "state")
        demo = subprocess.Popen(["/usr/bin/nerlo-host", "demo", "--ws-port", str(ws), "--tcp-port", str(tcp)],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, cwd=self.work,
                                env=dict(os.environ, XDG_STATE_HOME=state))
        try:
            lines = []
            while not lines or not (lines[-1].startswith("  page:") or lines[-1] == ""):
                lines.append(demo.stdout.readline())
            self.assertIn("  page:     file:///usr/share/nerlo/demo/index.html?port=%d\n" % ws, lines, lines)
            self.assertIn("  logs:     %s/nerlo at INFO\n" % state, lines)

            async def exchange():
                async with websockets.connect("ws://127.0.0.1:%d/" % ws, open_timeout=GUARD) as page:
                    with socket.create_connection(("127.0.0.1", tcp), timeout=GUARD) as client:
                        await asyncio.sleep(0.2)  # lets the demo take in both sessions (not a timing check)
                        client.sendall(tcp_frame("안녕 from TCP", 4))
                        while True:
                            text = await asyncio.wait_for(page.recv(), GUARD)
                            if "안녕 from TCP" in text:
                                break
                        await page.send("hello from the page")
                        while "hello from the page" not in read_tcp_frame(client, 4):
                            pass
            asyncio.run(exchange())
        finally:
            demo.terminate()
            err = demo.communicate(timeout=GUARD)[1]
        self.assertEqual(demo.returncode, 0, err)
        self.assertTrue(os.listdir(os.path.join(state, "nerlo")), "the demo wrote no log")

    def example_folder(self, name, *files):
        work = os.path.join(self.work, name)
        os.makedirs(work)
        for file in files:
            shutil.copy(os.path.join(EXAMPLES, file), work)
        return work

    def test_installed_examples_are_the_documents_and_build_against_the_installed_files(self):
        readme = markdown_blocks(os.path.join(SOURCE_DIR, "README.md"))
        for name in ("echo_host.c", "CMakeLists.txt"):
            with open(os.path.join(EXAMPLES, name), encoding="utf-8") as f:
                self.assertEqual(f.read(), readme[name], name)
        # The plain paths of the system, not ones relative to the .pc file.
        for variable, value in (("includedir", "/usr/include"), ("libdir", "/usr/lib/" + self.multiarch)):
            done = run(["pkg-config", "--variable=" + variable, "nerlo-websocket-server", "nerlo-platform"])
            self.assertEqual(done.stdout.split(), [value, value])

        # Nothing but the installed packages: no search paths, no environment.
        work = self.example_folder("with-pkg-config", "echo_host.c")
        run_shell(self, readme["pkg-config"], work)
        check_echo_host(self, os.path.join(work, "echo_host"), work)

        work = self.example_folder("with-cmake", "echo_host.c", "CMakeLists.txt")
        for step in (["cmake", "-S", work, "-B", os.path.join(work, "out"), "-DCMAKE_C_FLAGS=-Wall -Wextra -Werror"],
                     ["cmake", "--build", os.path.join(work, "out")]):
            done = run(step, timeout=120)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        check_echo_host(self, os.path.join(work, "out", "echo_host"), work)


if __name__ == "__main__":
    if not SOURCE_DIR or not VERSION:
        sys.exit("NERLO_SOURCE_DIR and NERLO_VERSION must be set")
    unittest.main()
