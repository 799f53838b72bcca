#!/usr/bin/env python3
"""docs/reference.md against the public headers and the export lists: every
export with its ordinal and its exact declaration, the event message numbers,
and every block field with its type, offset and size (the offsets are checked by
the C compiler on the real structures)."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("NERLO_SOURCE_DIR", "")
LIBRARIES = [  # header, export macro, export list
    ("websocket_server.h", "NWS_API", "websocket_server/exports.map"),
    ("tcp_server.h", "NTS_API", "tcp_server/exports.map"),
    ("database.h", "NDB_API", "database/exports.map"),
]


def read(path):
    with open(os.path.join(SOURCE_DIR, path), encoding="utf-8") as f:
        return f.read()


def header_declarations(header, macro):
    """{export name: declaration with single spaces} of a public header."""
    found = re.findall(r"^%s\s+([^;]*);" % macro, read("include/nerlo/" + header), re.M)
    declarations = [" ".join(text.split()) for text in found]
    return {re.search(r"(\w+)\(", d).group(1): d for d in declarations}


def export_list(path, version_node=None):
    """Names of an exports.map in order, of one version node when it has several."""
    text = read(path)
    if version_node:
        text = re.search(r"^%s \{(.*?)\}" % version_node, text, re.M | re.S).group(1)
    return re.findall(r"^\s+(n\w+);", text, re.M)


def doc_section(doc, header):
    match = re.search(r"^## [^\n]*`nerlo/%s`[^\n]*\n(.*?)(?=^## |\Z)" % re.escape(header), doc, re.M | re.S)
    return match.group(1)


def doc_rows(section, columns):
    """The cells of every table row below the header row, stripped of backticks."""
    rows = []
    for line in section.splitlines():
        cells = [c.strip().strip("`") for c in line.strip().strip("|").split("|")]
        if line.startswith("|") and len(cells) == columns and not set(cells[0]) <= set("-:") and cells[0] not in (
                "Ordinal", "Declaration", "Message", "Offset"):
            rows.append(cells)
    return rows


class ReferenceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.doc = read("docs/reference.md")

    def test_plugin_exports_match_headers_and_ordinals(self):
        for header, macro, exports_map in LIBRARIES:
            with self.subTest(header):
                declared = header_declarations(header, macro)
                names = export_list(exports_map)
                self.assertEqual(sorted(names), sorted(declared), "exports.map and the header disagree")
                rows = doc_rows(doc_section(self.doc, header), 3)
                expected = [[str(100 + i), declared[name]] for i, name in enumerate(names)]
                self.assertEqual([row[:2] for row in rows], expected)
                self.assertTrue(all(row[2] for row in rows), "an export without a description")

    def test_platform_exports_match_its_header(self):
        declared = header_declarations("platform.h", "NP_API")
        self.assertEqual(sorted(export_list("platform/runtime/exports.map", "NERLO_1")), sorted(declared))
        rows = doc_rows(doc_section(self.doc, "platform.h"), 2)
        self.assertEqual(sorted(row[0] for row in rows), sorted(declared.values()))
        self.assertTrue(all(row[1] for row in rows))

    def test_event_messages_match_their_numbers(self):
        defined = dict(re.findall(r"^#define (WM_\w+) (\d+)u", read("include/nerlo/server_events.h"), re.M))
        section = re.search(r"^## Event messages\n(.*?)(?=^## )", self.doc, re.M | re.S).group(1)
        documented = {row[0]: row[1] for row in doc_rows(section, 4)}
        self.assertEqual(documented, defined)

    def test_event_blocks_match_the_structures(self):
        header = read("include/nerlo/server_events.h")
        structures = re.findall(r"typedef struct (\w+) \{(.*?)\} \1;", header, re.S)
        self.assertTrue(structures)
        blocks = self.doc[self.doc.index("## Event blocks"):]
        checks = []
        for name, body in structures:
            fields = re.findall(r"^\s*(\w+) (\w+)(\[\w+\])?;", body, re.M)
            section = re.search(r"^### %s\n\n(\d+) bytes\.\n(.*?)(?=^### |\Z)" % name, blocks, re.M | re.S)
            self.assertIsNotNone(section, name + " is not documented")
            rows = doc_rows(section.group(2), 5)
            self.assertEqual([(row[2], row[3]) for row in rows], [(f, t + arr) for t, f, arr in fields], name)
            checks.append("_Static_assert(sizeof(%s) == %s, \"%s size\");" % (name, section.group(1), name))
            for offset, size, field, _, meaning in rows:
                self.assertTrue(meaning, "%s.%s has no meaning" % (name, field))
                checks.append("_Static_assert(offsetof(%s, %s) == %s && sizeof(((%s*)0)->%s) == %s, \"%s.%s\");" %
                              (name, field, offset, name, field, size, name, field))
        with tempfile.NamedTemporaryFile("w", suffix=".c") as source:
            source.write("#include <stddef.h>\n#include \"nerlo/server_events.h\"\n" + "\n".join(checks) + "\n")
            source.flush()
            done = subprocess.run(["cc", "-std=c11", "-fsyntax-only", "-I", os.path.join(SOURCE_DIR, "include"),
                                   source.name], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)


if __name__ == "__main__":
    if not SOURCE_DIR:
        sys.exit("NERLO_SOURCE_DIR must be set")
    unittest.main()
