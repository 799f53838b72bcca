#!/usr/bin/env python3
"""The manual pages (man/*.1.in) against the programs: the options listed below
each '.\\" options of: COMMAND, ...' comment are exactly those the --help of each
named command lists, both ways; every page renders without a warning from man;
and the bash completion offers the commands, options and values it should."""

import os
import re
import subprocess
import sys
import unittest

SOURCE_DIR = os.environ.get("NERLO_SOURCE_DIR", "")
BUILD_DIR = os.environ.get("NERLO_BUILD_DIR", "")
BIN_DIR = os.path.join(BUILD_DIR, "bin")
PROGRAMS = ["nerlo-host", "nerlo-logcat", "nerlo-shell"]
OPTION_NAMES = r"((?:-[A-Za-z]|--[a-z][-a-z]*)(?:, (?:-[A-Za-z]|--[a-z][-a-z]*))*)"


def help_options(command):
    """Option names on the option lines ("  --name VALUE  text", "  -V, --version  text") of a --help."""
    words = command.split()
    done = subprocess.run([os.path.join(BIN_DIR, words[0])] + words[1:] + ["--help"], capture_output=True,
                          text=True, timeout=20)
    assert done.returncode == 0, done.stderr
    names = set()
    for line in done.stdout.splitlines():
        match = re.match(r"^ +" + OPTION_NAMES + r"(?: |$)", line)
        if match:
            names.update(match.group(1).split(", "))
    return names


def man_options(page):
    """{command: option names} of the .TP entries below each 'options of:' comment of a page source."""
    with open(os.path.join(SOURCE_DIR, "man", page + ".1.in"), encoding="utf-8") as f:
        lines = f.read().splitlines()
    found, commands = {}, None
    for number, line in enumerate(lines):
        comment = re.match(r'^\.\\" options of: (.*)$', line)
        if comment:
            commands = [c.strip() for c in comment.group(1).split(",")]
            for command in commands:
                found.setdefault(command, set())
        elif line.startswith(".SH"):
            commands = None
        elif line == ".TP" and commands and number + 1 < len(lines):
            # ".BR \-V ", " \-\-version" or ".BI \-\-width " N"": the macro, fonts and quotes away.
            tag = re.sub(r'^\.[A-Z]+ |\\f[BIRP]|"', "", lines[number + 1]).replace("\\-", "-")
            tag = re.sub(r"\s*,\s*", ", ", tag)
            match = re.match(OPTION_NAMES, tag.strip())
            if match:
                for command in commands:
                    found[command].update(match.group(1).split(", "))
    return found


def built(program):
    return os.path.exists(os.path.join(BIN_DIR, program))


class ManPagesTest(unittest.TestCase):
    def test_every_command_lists_the_options_of_its_help(self):
        for page in PROGRAMS:
            with self.subTest(page):
                if not built(page):
                    self.skipTest("%s is not built" % page)
                groups = man_options(page)
                self.assertIn(page, [command.split()[0] for command in groups])
                for command, names in groups.items():
                    helped = help_options(command)
                    source = "man/%s.1.in" % page
                    self.assertEqual(sorted(names - helped), [], "in %s but not in %s --help" % (source, command))
                    self.assertEqual(sorted(helped - names), [], "in %s --help but not in %s" % (command, source))
        # nerlo-host's commands all have their section.
        self.assertEqual(set(man_options("nerlo-host")), {"nerlo-host", "nerlo-host demo", "nerlo-host echo",
                                                          "nerlo-host sql"})

    def test_pages_render_without_warnings(self):
        for page in PROGRAMS:
            with self.subTest(page):
                path = os.path.join(BUILD_DIR, "man", page + ".1")
                if not os.path.exists(path):
                    self.skipTest("%s is not built" % page)
                done = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", path],
                                      capture_output=True, text=True, timeout=60,
                                      env=dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80"))
                self.assertEqual((done.returncode, done.stderr), (0, ""))
                with open(path, encoding="utf-8") as f:
                    self.assertNotIn("@", f.read(), "a variable of the source was left unreplaced")


def complete(words):
    """COMPREPLY of the bash completion for words (the last one being completed)."""
    script = ('. "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); '
              'case $1 in nerlo-host) _nerlo_host ;; nerlo-logcat) _nerlo_logcat ;; nerlo-shell) _nerlo_shell ;; esac; '
              'printf "%s\\n" "${COMPREPLY[@]}"')
    completion = os.path.join(SOURCE_DIR, "scripts", "completion", "nerlo.bash")
    done = subprocess.run(["bash", "-c", script, "bash", completion] + words,
                          capture_output=True, text=True, timeout=20, cwd=os.path.join(SOURCE_DIR, "shell"),
                          env=dict(os.environ, PATH=BIN_DIR + ":" + os.environ["PATH"]))
    assert done.returncode == 0 and done.stderr == "", done.stderr
    return sorted(filter(None, done.stdout.split("\n")))


class CompletionTest(unittest.TestCase):
    def test_commands_options_and_values(self):
        cases = [
            (["nerlo-host", ""], ["demo", "echo", "sql"]),
            (["nerlo-host", "--"], ["--help", "--plugin-dir", "--version"]),
            (["nerlo-host", "--plugin-dir", "/tmp", "e"], ["echo"]),
            (["nerlo-host", "demo", "--log-l"], ["--log-level"]),
            (["nerlo-host", "echo", "--log-level", "W"], ["WARN"]),
            (["nerlo-host", "sql", "--db", "ma"], ["mariadb"]),
            (["nerlo-host", "echo", "--ws-port", ""], []),
            (["nerlo-logcat", "--l"], ["--level"]),
            (["nerlo-logcat", "--level", "e"], []),  # the names are in capitals, as --help gives them
        ]
        if built("nerlo-shell"):
            cases += [(["nerlo-shell", "--a"], ["--allow-origin", "--arg", "--automation"]),
                      (["nerlo-shell", "c"], ["chat"])]
        for words, expected in cases:
            with self.subTest(words):
                self.assertEqual(complete(words), expected)

    def test_every_option_of_a_help_completes(self):
        for command in ["nerlo-host", "nerlo-host demo", "nerlo-host echo", "nerlo-host sql", "nerlo-logcat"]:
            with self.subTest(command):
                offered = complete(command.split() + ["-"])
                self.assertEqual(offered, sorted(help_options(command)))


if __name__ == "__main__":
    if not SOURCE_DIR or not BUILD_DIR:
        sys.exit("NERLO_SOURCE_DIR and NERLO_BUILD_DIR must be set")
    unittest.main()
