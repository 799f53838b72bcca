#!/usr/bin/env python3
"""The Debian packages that cpack builds from this build tree: their control
data, what each holds, and a host built against them. Both packages are
unpacked into a staging root; the README's example host is compiled there
through pkg-config and through find_package, and run against a real client.
The installed nerlo-host finds its plug-ins and the demo page in that root."""

import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from example_host import (  # noqa: E402
    GUARD,
    check_echo_host,
    markdown_blocks,
    run_shell,
)
from loopback import free_port  # noqa: E402

BUILD_DIR = os.environ.get("NERLO_BUILD_DIR", "")
SOURCE_DIR = os.environ.get("NERLO_SOURCE_DIR", "")
VERSION = os.environ.get("NERLO_VERSION", "")
PLUGINS = ["NerloPlatform", "NerloWebSocketServer", "NerloTcpServer", "NerloDatabase"]


def control_field(deb, field):
    return subprocess.run(["dpkg-deb", "-f", deb, field], capture_output=True, text=True, check=True).stdout.strip()


def contents(deb):
    listing = subprocess.run(["dpkg-deb", "-c", deb], capture_output=True, text=True, check=True).stdout
    return {line.split(None, 5)[5].split(" -> ")[0].lstrip(".") for line in listing.splitlines()}


class PackagesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="nerlo-packages-")
        out = os.path.join(cls.work, "debs")
        subprocess.run(["cpack", "-G", "DEB", "-B", out, "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake")],
                       capture_output=True, text=True, check=True, timeout=300)
        (cls.runtime,) = glob.glob(os.path.join(out, "nerlo_%s_*.deb" % VERSION))
        (cls.dev,) = glob.glob(os.path.join(out, "nerlo-dev_%s_*.deb" % VERSION))
        cls.root = os.path.join(cls.work, "root")
        for deb in (cls.runtime, cls.dev):
            subprocess.run(["dpkg-deb", "-x", deb, cls.root], check=True)
        cls.prefix = os.path.join(cls.root, "usr")
        cls.readme = markdown_blocks(os.path.join(SOURCE_DIR, "README.md"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_dependencies_are_read_off_the_binaries(self):
        depends = control_field(self.runtime, "Depends")
        for package in ("libc6", "libstdc++6", "libodbc2"):
            self.assertRegex(depends, r"(^|, )%s( \(|,|$)" % re.escape(package))
        self.assertEqual(control_field(self.dev, "Depends"), "nerlo (= %s)" % VERSION)
        self.assertEqual(control_field(self.runtime, "Version"), VERSION)

    def test_apt_accepts_both_packages(self):
        if not shutil.which("apt-get"):
            self.skipTest("no apt-get")
        done = subprocess.run(["apt-get", "install", "--simulate", "-q", self.runtime, self.dev],
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertRegex(done.stdout, r"(?m)^Inst nerlo ")
        self.assertRegex(done.stdout, r"(?m)^Inst nerlo-dev ")

    def test_runtime_and_development_files_are_split(self):
        runtime, dev = contents(self.runtime), contents(self.dev)
        libdir = "/usr/lib"
        for lib in PLUGINS:
            real = "%s/lib%s.so.%s" % (libdir, lib, VERSION)
            soname = "%s/lib%s.so.1" % (libdir, lib)
            self.assertIn(real, runtime)
            self.assertIn(soname, runtime)
            self.assertIn("%s/lib%s.so" % (libdir, lib), dev)
            self.assertNotIn("%s/lib%s.so" % (libdir, lib), runtime)
            self.assertEqual(os.readlink(self.root + soname), os.path.basename(real))
            dynamic = subprocess.run(["readelf", "-d", self.root + real], capture_output=True, text=True).stdout
            self.assertIn("Library soname: [lib%s.so.1]" % lib, dynamic)
        for path in ("/usr/bin/nerlo-host", "/usr/bin/nerlo-logcat", "/usr/share/nerlo/demo/index.html",
                     "/usr/share/doc/nerlo/README.md", "/usr/share/doc/nerlo/LICENSE",
                     "/usr/share/doc/nerlo/CHANGELOG.md", "/usr/share/doc/nerlo/copyright"):
            self.assertIn(path, runtime)
        for path in ("/usr/include/nerlo/platform.h", "/usr/include/nerlo/version.h",
                     "/usr/lib/cmake/Nerlo/NerloConfig.cmake", "/usr/lib/cmake/Nerlo/NerloConfigVersion.cmake",
                     "/usr/lib/pkgconfig/nerlo-platform.pc", "/usr/lib/pkgconfig/nerlo-websocket-server.pc",
                     "/usr/lib/pkgconfig/nerlo-tcp-server.pc", "/usr/lib/pkgconfig/nerlo-database.pc"):
            self.assertIn(path, dev)
        self.assertFalse([p for p in runtime if p.startswith("/usr/include")])

    def test_internal_interface_stays_out_of_the_host_interface(self):
        headers = glob.glob(os.path.join(self.prefix, "include", "nerlo", "*.h"))
        for header in headers:
            with open(header, encoding="utf-8") as f:
                text = f.read()
            self.assertNotIn("npx_", text, header)
            self.assertNotIn("ForTesting", text, header)
        library = os.path.join(self.prefix, "lib", "libNerloPlatform.so.1")
        symbols = subprocess.run(["readelf", "--dyn-syms", "-W", library],
                                 capture_output=True, text=True, check=True).stdout
        defined = re.findall(r"\s(np[x]?_\w+)@@(\w+)$", symbols, re.M)
        self.assertTrue(defined)
        for name, version in defined:
            self.assertEqual(version, "NERLO_PRIVATE" if name.startswith("npx_") else "NERLO_1", name)

    def test_programs_print_the_version_and_the_installed_demo_page(self):
        for program in ("nerlo-host", "nerlo-logcat"):
            done = subprocess.run([os.path.join(self.prefix, "bin", program), "--version"], capture_output=True,
                                  text=True, timeout=GUARD)
            self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "%s %s\n" % (program, VERSION), ""))
        with open(os.path.join(self.prefix, "include", "nerlo", "version.h"), encoding="utf-8") as f:
            self.assertIn('#define NERLO_VERSION_STRING "%s"' % VERSION, f.read())

        # The installed host loads the installed plug-ins and shows the installed page.
        ws, tcp = free_port(), free_port()
        demo = subprocess.Popen([os.path.join(self.prefix, "bin", "nerlo-host"), "demo", "--ws-port", str(ws),
                                 "--tcp-port", str(tcp), "--log-dir", os.path.join(self.work, "Log")],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, cwd=self.work)
        try:
            lines = []
            while not lines or not (lines[-1].startswith("  page:") or lines[-1] == ""):
                lines.append(demo.stdout.readline())
        finally:
            demo.terminate()
            err = demo.communicate(timeout=GUARD)[1]
        page = "file://%s/share/nerlo/demo/index.html?port=%d" % (os.path.realpath(self.prefix), ws)
        self.assertIn("  page:     %s\n" % page, lines, err)

    def build_dir(self, name):
        path = os.path.join(self.work, name)
        os.makedirs(path)
        with open(os.path.join(path, "echo_host.c"), "w", encoding="utf-8") as f:
            f.write(self.readme["echo_host.c"])
        return path

    def run_env(self):
        # The unpacked libraries are not where the dynamic loader looks by itself.
        return dict(os.environ, LD_LIBRARY_PATH=os.path.join(self.prefix, "lib"))

    def test_readme_host_builds_with_pkg_config(self):
        work = self.build_dir("with-pkg-config")
        # The files name /usr, as installed; the sysroot puts the unpacked root before their paths.
        env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(self.prefix, "lib", "pkgconfig"),
                   PKG_CONFIG_SYSROOT_DIR=self.root)
        run_shell(self, self.readme["pkg-config"], work, env)
        check_echo_host(self, os.path.join(work, "echo_host"), work, self.run_env())

    def test_readme_host_builds_with_find_package(self):
        work = self.build_dir("with-cmake")
        with open(os.path.join(work, "CMakeLists.txt"), "w", encoding="utf-8") as f:
            f.write(self.readme["CMakeLists.txt"])
        configure = subprocess.run(["cmake", "-S", work, "-B", os.path.join(work, "out"),
                                    "-DCMAKE_PREFIX_PATH=" + self.prefix, "-DCMAKE_C_FLAGS=-Wall -Wextra -Werror"],
                                   capture_output=True, text=True, timeout=120)
        self.assertEqual(configure.returncode, 0, configure.stdout + configure.stderr)
        build = subprocess.run(["cmake", "--build", os.path.join(work, "out")], capture_output=True, text=True,
                               timeout=120)
        self.assertEqual(build.returncode, 0, build.stdout + build.stderr)
        check_echo_host(self, os.path.join(work, "out", "echo_host"), work, self.run_env())


if __name__ == "__main__":
    if not BUILD_DIR or not SOURCE_DIR or not VERSION:
        sys.exit("NERLO_BUILD_DIR, NERLO_SOURCE_DIR and NERLO_VERSION must be set")
    unittest.main()
