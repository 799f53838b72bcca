#!/usr/bin/env python3
"""The example hosts of the documents, compiled with the documents' own command
lines and run against a real WebSocket client: the README's host against the
build tree, and the GLib, Qt and libuv hosts of docs/host-integration.md against
this build installed into a temporary prefix (through pkg-config), from the
example files installed there (share/doc/nerlo/examples), which must be the
documents' blocks. An example whose loop library has no development files here
is skipped."""

import os
import resource
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from example_host import check_echo_host, check_port_numbers_are_checked, markdown_blocks, run_shell  # noqa: E402

BUILD_DIR = os.environ.get("NERLO_BUILD_DIR", "")
SOURCE_DIR = os.environ.get("NERLO_SOURCE_DIR", "")


def has_pkg_config_module(module):
    return subprocess.run(["pkg-config", "--exists", module]).returncode == 0


class DocumentExamplesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="nerlo-doc-examples-")
        cls.prefix = os.path.join(cls.work, "prefix")
        subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", cls.prefix], capture_output=True, check=True,
                       timeout=300)
        cls.readme = markdown_blocks(os.path.join(SOURCE_DIR, "README.md"))
        cls.guide = markdown_blocks(os.path.join(SOURCE_DIR, "docs", "host-integration.md"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def folder_with(self, name, source_name, source):
        path = os.path.join(self.work, name)
        os.makedirs(path)
        with open(os.path.join(path, source_name), "w", encoding="utf-8") as f:
            f.write(source)
        return path

    def readme_host(self, name):
        """The README's host built in folder name with the README's in-tree line,
        which runs from the repository root: include/ and build/ are there."""
        work = self.folder_with(name, "echo_host.c", self.readme["echo_host.c"])
        os.symlink(os.path.join(SOURCE_DIR, "include"), os.path.join(work, "include"))
        os.symlink(BUILD_DIR, os.path.join(work, "build"))
        run_shell(self, self.readme["in-tree"], work)
        return work

    def test_readme_host_builds_against_the_build_tree(self):
        work = self.readme_host("in-tree")
        check_echo_host(self, os.path.join(work, "echo_host"), work)
        check_port_numbers_are_checked(self, os.path.join(work, "echo_host"), work)

    def installed_example(self, name):
        with open(os.path.join(self.prefix, "share", "doc", "nerlo", "examples", name), encoding="utf-8") as f:
            return f.read()

    def test_installed_examples_are_the_documents_blocks(self):
        blocks = {name: text for name, text in list(self.readme.items()) + list(self.guide.items()) if "." in name}
        self.assertEqual(sorted(os.listdir(os.path.join(self.prefix, "share", "doc", "nerlo", "examples"))),
                         sorted(blocks))
        for name, text in blocks.items():
            self.assertEqual(self.installed_example(name), text, name)

    def test_readme_host_serves_on_when_its_log_reaches_the_file_size_limit(self):
        work = self.readme_host("file-size-limit")
        limit = 1024  # less than the lines of its start: a host that lets SIGXFSZ end it dies there
        hard = resource.getrlimit(resource.RLIMIT_FSIZE)[1]
        check_echo_host(self, os.path.join(work, "echo_host"), work,
                        preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, hard)))
        log = os.path.join(work, "Log")
        self.assertEqual([os.path.getsize(os.path.join(log, name)) for name in os.listdir(log)], [limit])

    def test_loop_examples_build_against_the_installed_files(self):
        examples = [("glib_echo.c", "glib-build", "glib-2.0"), ("qt_echo.cpp", "qt-build", "Qt5Core"),
                    ("libuv_echo.c", "libuv-build", "libuv")]
        env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(self.prefix, "lib", "pkgconfig"),
                   LD_LIBRARY_PATH=os.path.join(self.prefix, "lib"))
        for source, build, module in examples:
            with self.subTest(source):
                if not has_pkg_config_module(module):
                    self.skipTest("no development files of %s (scripts/install-deps.sh installs them)" % module)
                work = self.folder_with(os.path.splitext(source)[0], source, self.installed_example(source))
                run_shell(self, self.guide[build], work, env)
                program = os.path.join(work, os.path.splitext(source)[0])
                check_echo_host(self, program, work, env, session_lines=True)


if __name__ == "__main__":
    if not BUILD_DIR or not SOURCE_DIR:
        sys.exit("NERLO_BUILD_DIR and NERLO_SOURCE_DIR must be set")
    unittest.main()
