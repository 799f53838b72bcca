#!/usr/bin/env python3
"""Checks the include rules of docs/design.md.

Every project include is written from the repository root, and a folder
includes only what its row of the table allows. The plug-in libraries include
no operating-system header: they reach Linux only through platform/.
Prints each broken rule as FILE:LINE and exits 1 when there is one.

Usage: scripts/check-includes.py [FILE...]   (default: every tracked C/C++ file)
"""

import re
import subprocess
import sys
from pathlib import Path

TOP = Path(__file__).resolve().parent.parent

LIBRARY = ("nerlo/", "platform/", "server_core/")
HOST_PROGRAM = ("nerlo/", "platform/text/", "platform/support/system.h", "client/")

# folder -> the include prefixes it may use (its own folder is always allowed)
RULES = {
    "include/nerlo/": ("nerlo/",),
    "platform/": ("nerlo/", "platform/"),
    "server_core/": LIBRARY,
    "websocket_server/": LIBRARY,
    "tcp_server/": LIBRARY,
    "database/": ("nerlo/", "platform/"),
    "client/": ("nerlo/", "platform/text/"),
    "host/": HOST_PROGRAM,
    "shell/": HOST_PROGRAM,
}
OWN_FOLDER = {"include/nerlo/": "nerlo/"}

# Folders whose code drives everything directly: any project folder.
ANYTHING = ("tests/", "bench/", "fuzz/")

# Operating-system headers the plug-in libraries may not include.
LIBRARY_FOLDERS = ("server_core/", "websocket_server/", "tcp_server/", "database/")
SYSTEM_HEADER = re.compile(
    r"(sys|netinet|arpa|linux)/|"
    r"(unistd|fcntl|dlfcn|poll|netdb|signal|pthread|iconv|dirent|termios|spawn)\.h$"
)

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def folder_of(path):
    for folder in list(RULES) + list(ANYTHING):
        if path.startswith(folder):
            return folder
    return None


def broken_rule(path, kind, target):
    """The rule an include breaks, or None."""
    folder = folder_of(path)
    if folder is None:
        return None
    if kind == "<":
        if folder in LIBRARY_FOLDERS and SYSTEM_HEADER.match(target):
            return f"{folder} calls no operating-system interface; it goes through platform/"
        return None
    if folder in ANYTHING:
        return None
    allowed = tuple(dict.fromkeys(RULES[folder] + (OWN_FOLDER.get(folder, folder),)))
    if target.startswith(allowed):
        return None
    return f"{folder} may include only {', '.join(allowed)}"


def tracked_sources():
    listing = subprocess.run(
        ["git", "ls-files", "*.cpp", "*.h", "*.c"],
        cwd=TOP, check=True, capture_output=True, text=True,
    )
    return listing.stdout.split()


def main(paths):
    failures = 0
    for path in paths or tracked_sources():
        lines = (TOP / path).read_text(encoding="utf-8").splitlines()
        for number, line in enumerate(lines, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            rule = broken_rule(path, match.group(1), match.group(2))
            if rule:
                print(f"{path}:{number}: includes {match.group(2)}: {rule}", file=sys.stderr)
                failures += 1
    if failures:
        print("check-includes: the includes above break docs/design.md's rules", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
