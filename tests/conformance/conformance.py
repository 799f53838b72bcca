#!/usr/bin/env python3
"""Our RFC 6455 conformance run: cases grouped as the well-known WebSocket
conformance suite groups them, each driven over a raw socket against
nerlo-host echo. Every case records what the server did and asserts it, with a
verdict: conforms, lenient by design (the described behaviour differs from what
the RFC requires; the note names the behaviour) or fails. docs/conformance.md
holds the tables this run renders and is checked against them.

Usage: conformance.py            run, assert every case, compare the document
       conformance.py --write    run, assert, and rewrite the document's tables"""
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from ws_wire import Connection, accept_value, close_payload, frame, upgrade_request, MASK  # noqa: E402
from echo_server import EchoServer, MESSAGE_LIMIT  # noqa: E402
from doc_tables import replace_section  # noqa: E402

DOC = os.path.join(HERE, "..", "..", "docs", "conformance.md")
SENTINEL = b"end of case"  # a text message after each case: its echo ends the case
CONFORMS, LENIENT, FAILS = "conforms", "lenient by design", "fails"

KOREAN = "안녕하세요, 세계".encode()
EMOJI = "😀 🎉 👩‍💻".encode()


class Case:
    """One row: what the client sends, what the server must do, the verdict."""

    def __init__(self, title, send, expect, verdict, note="", chunk=None, echo=None):
        self.title, self.send, self.expect, self.verdict, self.note = title, send, expect, verdict, note
        self.chunk = chunk  # bytes per write, None: one write
        self.echo = echo    # the bytes that render as "= sent" (default: the only data payload sent)


def text(payload, **kw):
    return frame(0x1, payload, **kw)


def ping(payload, **kw):
    return frame(0x9, payload, **kw)


def close(payload, **kw):
    return frame(0x8, payload, **kw)


def cont(payload, **kw):
    return frame(0x0, payload, **kw)


def closes_with(code):
    return "close %d; closed" % code


ECHO = "text = sent; open"

FRAMING = [
    Case("text, 0 bytes", text(b""), "open", LENIENT,
         "An empty message is neither stored nor announced to the host, so nothing is echoed."),
    Case("text, 125 bytes (7-bit length)", text(b"a" * 125), ECHO, CONFORMS),
    Case("text, 126 bytes (16-bit length)", text(b"b" * 126), ECHO, CONFORMS),
    Case("text, 65535 bytes", text(b"c" * 65535), ECHO, CONFORMS),
    Case("text, 65536 bytes (64-bit length)", text(b"d" * 65536), ECHO, CONFORMS),
    Case("text, 1 MiB, written 997 bytes at a time", text(b"e" * (1 << 20)), ECHO, CONFORMS, chunk=997),
    Case("text, written one byte at a time", text(b"Hello, byte by byte"), ECHO, CONFORMS, chunk=1),
    Case("text, 3 bytes with a 64-bit length field", text(b"abc", length_form=64), ECHO, CONFORMS,
         "Longer length fields than needed are read; the RFC asks the minimal form of the sender only."),
    Case("text, not masked", text(b"unmasked", masked=False), ECHO, LENIENT,
         "Masking is not required of the client: an unmasked frame is read as it is (RFC: close the connection)."),
    Case("binary, 3 bytes", frame(0x2, b"\x00\xff\x10"), "open", LENIENT,
         "Binary frames are dropped (logged only): the host handles text messages alone. A client "
         "that sends binary gets no answer and no error."),
    Case("text with U+0000 inside", text(b"a\x00b"), 'text "a"; open', LENIENT,
         "The host's strings are NUL-terminated UTF-16: a message is sent back up to its first U+0000."),
]

PINGS = [
    Case("ping, empty", ping(b""), 'pong ""; open', CONFORMS),
    Case("ping, 125 bytes", ping(b"p" * 125), "pong = sent; open", CONFORMS),
    Case("ping, 126 bytes", ping(b"p" * 126), closes_with(1002), CONFORMS,
         "A control frame over 125 bytes is a protocol error: close 1002."),
    Case("ping, written one byte at a time", ping(b"chopped"), "pong = sent; open", CONFORMS, chunk=1),
    Case("10 pings in one write", b"".join(ping(b"%d" % i) for i in range(10)),
         ", ".join('pong "%d"' % i for i in range(10)) + "; open", CONFORMS),
    Case("pong nobody asked for", frame(0xA, b"unsolicited"), "open", CONFORMS),
    Case("ping, not masked", ping(b"bare", masked=False), "pong = sent; open", LENIENT,
         "Masking is not required of the client."),
    Case("ping with FIN 0", ping(b"part", fin=False), "pong = sent; open", LENIENT,
         "FIN of a control frame is not examined: a fragmented ping is answered (RFC: close the connection)."),
]

RESERVED_BITS = [
    Case("text with RSV1 (no extension agreed)", text(b"rsv1", rsv=4), ECHO, LENIENT,
         "RSV bits are not examined: the frame is read as if they were 0 (RFC: close the connection)."),
    Case("text with RSV2", text(b"rsv2", rsv=2), ECHO, LENIENT, "RSV bits are not examined."),
    Case("text with RSV3", text(b"rsv3", rsv=1), ECHO, LENIENT, "RSV bits are not examined."),
    Case("ping with all three RSV bits", ping(b"rsv", rsv=7), "pong = sent; open", LENIENT,
         "RSV bits are not examined."),
]

OPCODES = [
    Case("reserved data opcode 0x3", frame(0x3, b"x"), "open", LENIENT,
         "Frames of unknown opcodes are logged and dropped (RFC: close the connection)."),
    Case("reserved data opcode 0x7", frame(0x7, b"x"), "open", LENIENT, "Unknown opcodes are dropped."),
    Case("reserved control opcode 0xB", frame(0xB, b"x"), "open", LENIENT, "Unknown opcodes are dropped."),
    Case("reserved control opcode 0xF", frame(0xF, b"x"), "open", LENIENT, "Unknown opcodes are dropped."),
    Case("reserved control opcode 0xB, 126 bytes", frame(0xB, b"x" * 126), closes_with(1002), CONFORMS,
         "Every opcode from 0x8 up counts as a control frame for the 125-byte limit."),
]

FRAGMENTATION = [
    Case("text in 3 fragments", text(b"one ", fin=False) + cont(b"two ", fin=False) + cont(b"three"),
         "text = sent; open", CONFORMS, echo=b"one two three"),
    Case("text in fragments of 1 byte, empty ones between",
         text(b"", fin=False) + b"".join(cont(bytes([c]), fin=False) + cont(b"", fin=False) for c in b"frag")
         + cont(b""), "text = sent; open", CONFORMS, echo=b"frag"),
    Case("ping between the fragments", text(b"before ", fin=False) + ping(b"in between") + cont(b"after"),
         'pong "in between", text = sent; open', CONFORMS, echo=b"before after"),
    Case("UTF-8 sequence split across fragments", text(KOREAN[:4], fin=False) + cont(KOREAN[4:]),
         ECHO, CONFORMS, echo=KOREAN),
    Case("continuation with no message begun", cont(b"orphan"), ECHO, LENIENT,
         "A continuation frame with no message in progress starts one (RFC: close the connection)."),
    Case("text frame while a message is in progress", text(b"first ", fin=False) + text(b"second"),
         "text = sent; open", LENIENT,
         "A text frame during a message is joined to it; the opcode plays no part (RFC: close the connection).",
         echo=b"first second"),
    Case("binary begun, continuation ends it", frame(0x2, b"bin-", fin=False) + cont(b"tail"),
         'text "tail"; open', LENIENT,
         "The binary frame is dropped and the continuation, finding no message, is delivered as a text "
         "message of its own: a client that fragments binary messages sees their last parts come back as text.",
         echo=b"bin-tail"),
    Case("binary frame between text fragments", text(b"kept ", fin=False) + frame(0x2, b"lost") + cont(b"whole"),
         "text = sent; open", LENIENT, "The binary frame is dropped; the text message goes on.",
         echo=b"kept whole"),
    Case("close between the fragments", text(b"never ", fin=False) + close(close_payload(1000)),
         closes_with(1000), CONFORMS, "The message in progress is discarded with the session."),
]

INVALID_UTF8_NOTE = ("UTF-8 is not validated: the host decodes the message with U+FFFD for each bad "
                     "sequence and sends that back (RFC: close with 1007).")
REPLACED = "\\ufffd"

UTF8 = [
    Case("Korean text", text(KOREAN), ECHO, CONFORMS),
    Case("emoji (4-byte sequences, a ZWJ sequence)", text(EMOJI), ECHO, CONFORMS),
    Case("every 1- to 4-byte boundary code point",
         text("\u007f\u0080\u07ff\u0800\uffff\U00010000\U0010ffff".encode()), ECHO, CONFORMS),
    Case("Korean written one byte at a time", text(KOREAN), ECHO, CONFORMS, chunk=1),
    Case("encoded surrogate ED A0 80", text(b"\xce\xba\xe1\xbd\xb9\xcf\x83\xce\xbc\xce\xb5\xed\xa0\x80edited"),
         'text "\\u03ba\\u1f79\\u03c3\\u03bc\\u03b5%sedited"; open' % (REPLACED * 3), LENIENT, INVALID_UTF8_NOTE),
    Case("lone continuation byte 80", text(b"a\x80b"), 'text "a%sb"; open' % REPLACED, LENIENT, INVALID_UTF8_NOTE),
    Case("overlong C0 AF", text(b"\xc0\xaf"), 'text "%s"; open' % (REPLACED * 2), LENIENT, INVALID_UTF8_NOTE),
    Case("sequence cut at the message's end", text(b"ab\xe2\x82"), 'text "ab%s"; open' % REPLACED, LENIENT,
         INVALID_UTF8_NOTE),
    Case("above U+10FFFF: F4 90 80 80", text(b"\xf4\x90\x80\x80"), 'text "%s"; open' % (REPLACED * 4), LENIENT,
         INVALID_UTF8_NOTE),
    Case("invalid UTF-8 split over fragments", text(b"ok \xe2\x82", fin=False) + cont(b"\x28"),
         'text "ok %s("; open' % REPLACED, LENIENT,
         "UTF-8 is checked neither per fragment nor per message (RFC: close with 1007 as soon as it is invalid)."),
]

CODE_NOTE = "Close status codes are not examined: the client's close payload is echoed unchanged."
CLOSE = [
    Case("close 1000 with a reason", close(close_payload(1000, b"bye")), 'close 1000 "bye"; closed', CONFORMS,
         "The server echoes the client's status and reason, then closes the TCP connection."),
    Case("close, empty", close(b""), "close (empty); closed", CONFORMS),
    Case("close 1000 with a 123-byte reason (125 in all)", close(close_payload(1000, b"r" * 123)),
         "close 1000 = sent reason; closed", CONFORMS, echo=b"r" * 123),
    Case("close with 126 bytes", close(close_payload(1000, b"r" * 124)), closes_with(1002), CONFORMS),
    Case("close with 1 byte", close(b"\x03"), "close 1 byte 03; closed", LENIENT,
         "A 1-byte close payload is echoed (RFC: close with 1002)."),
] + [
    Case("close %d" % code, close(close_payload(code)), "close %d; closed" % code, CONFORMS)
    for code in (1001, 1002, 1003, 1007, 1008, 1009, 1010, 1011, 3000, 4999)
] + [
    Case("close %d (not valid on the wire)" % code, close(close_payload(code)), "close %d; closed" % code,
         LENIENT, CODE_NOTE + " The server sends this code back (RFC: close with 1002).")
    for code in (0, 999, 1004, 1005, 1006, 1015, 1016, 2999, 5000, 65535)
] + [
    Case("close with invalid UTF-8 in the reason", close(close_payload(1000, b"\xff\xfe")),
         "close 1000 = sent reason; closed", LENIENT, "The reason is echoed unchecked (RFC: close with 1007).",
         echo=b"\xff\xfe"),
    Case("close, not masked", close(close_payload(1000), masked=False), "close 1000; closed", LENIENT,
         "Masking is not required of the client."),
    Case("close with FIN 0", close(close_payload(1000), fin=False), "close 1000; closed", LENIENT,
         "FIN of a control frame is not examined."),
    Case("text after the close", close(close_payload(1000)) + text(b"too late"), "close 1000; closed", CONFORMS,
         "Nothing after a close frame is read."),
    Case("ping after the close", close(close_payload(1000)) + ping(b"too late"), "close 1000; closed", CONFORMS),
]

LIMITS = [
    Case("text of exactly the limit (%d MiB)" % (MESSAGE_LIMIT >> 20), text(b"l" * MESSAGE_LIMIT), ECHO, CONFORMS,
         "The limit is set for the run with NERLO_WS_MAX_MESSAGE_BYTES; unset it is 2^31 - 1 bytes."),
    Case("text one byte over the limit", text(b"l" * (MESSAGE_LIMIT + 1)), closes_with(1009), CONFORMS,
         "Refused from the frame header: close 1009, then the connection is closed."),
    Case("fragments adding up to one byte over", text(b"l" * MESSAGE_LIMIT, fin=False) + cont(b"l"),
         closes_with(1009), CONFORMS),
    Case("64-bit length with its high bytes set", b"\x81\xff\x00\x00\x00\x01\x00\x00\x00\x05" + MASK + b"hello",
         closes_with(1009), CONFORMS),
    Case("64-bit length with the top bit set", b"\x81\xff\x80" + b"\x00" * 6 + b"\x05" + MASK + b"hello",
         closes_with(1009), CONFORMS, "The RFC requires the top bit to be 0; the length is refused."),
    Case("1000 pings in one write", b"".join(ping(b"%d" % i) for i in range(1000)),
         "1000 pongs, in order; open", CONFORMS),
]

CATEGORIES = [
    ("Framing", FRAMING), ("Pings and pongs", PINGS), ("Reserved bits", RESERVED_BITS), ("Opcodes", OPCODES),
    ("Fragmentation", FRAGMENTATION), ("UTF-8 handling", UTF8), ("Close handling", CLOSE), ("Limits", LIMITS),
]


def show(payload):
    """A payload as text for the tables: UTF-8 decoded, anything but printable ASCII escaped."""
    decoded = payload.decode("utf-8", "backslashreplace")
    out = "".join(c if 32 <= ord(c) < 127 and c not in '"|' else
                  ("\\x%02x" % ord(c) if ord(c) < 256 else
                   ("\\u%04x" % ord(c) if ord(c) < 0x10000 else "\\U%08x" % ord(c))) for c in decoded)
    return out if len(out) <= 60 else "%s... (%d bytes)" % (out[:40], len(payload))


def data_payloads(send):
    """The payloads of the data and close frames a case sends (its own frames, unmasked again)."""
    out, i = [], 0
    while i + 2 <= len(send):
        op, n, masked = send[i] & 0x0F, send[i + 1] & 0x7F, send[i + 1] & 0x80
        i += 2
        if n == 126:
            n, i = int.from_bytes(send[i:i + 2], "big"), i + 2
        elif n == 127:
            n, i = int.from_bytes(send[i:i + 8], "big"), i + 8
        key = send[i:i + 4] if masked else None
        i += 4 if masked else 0
        body = send[i:i + n]
        i += n
        out.append((op, bytes(b ^ key[j % 4] for j, b in enumerate(body)) if key else body))
    return out


def render(frames, ended, case):
    sent = case.echo
    if sent is None:
        payloads = [p for op, p in data_payloads(case.send) if op in (0x0, 0x1, 0x9)]
        sent = payloads[0] if len(payloads) == 1 else None
    pongs = [f for f in frames if f[2] == 0xA]
    if len(pongs) == len(frames) and len(frames) > 10:
        order = all(f[4] == b"%d" % i for i, f in enumerate(frames))
        words = ["%d pongs%s" % (len(frames), ", in order" if order else ", out of order")]
    else:
        words = [render_frame(f, sent) for f in frames]
    words = ", ".join(words)
    return (words + "; " if words else "") + ("closed" if ended else "open")


def render_frame(f, sent):
    fin, rsv, op, masked, payload = f
    flags = "".join([" FIN 0" if not fin else "", " RSV %d" % rsv if rsv else "", " masked" if masked else ""])
    if op == 0x1:
        return "text%s %s" % (flags, "= sent" if payload == sent else '"%s"' % show(payload))
    if op == 0xA:
        return "pong%s %s" % (flags, "= sent" if payload == sent and payload else '"%s"' % show(payload))
    if op == 0x8:
        if not payload:
            return "close%s (empty)" % flags
        if len(payload) == 1:
            return "close%s 1 byte %02x" % (flags, payload[0])
        code, reason = int.from_bytes(payload[:2], "big"), payload[2:]
        if not reason:
            return "close%s %d" % (flags, code)
        return "close%s %d %s" % (flags, code, "= sent reason" if reason == sent else '"%s"' % show(reason))
    return "opcode 0x%x%s %s" % (op, flags, show(payload))


def run_case(port, case):
    """Sends the case, then the sentinel text, and reads until its echo or the end of the connection.
    Pongs leave at once while echoes pass through the host, so nothing is sent after a case's text but
    the sentinel, whose echo follows every earlier echo."""
    conn = Connection(port)
    try:
        conn.upgrade()
        try:
            conn.send(case.send, case.chunk)
            conn.send(text(SENTINEL))
        except OSError:  # the server closed while the rest was on its way; its frames are still read
            pass
        frames = []
        while True:
            f = conn.read_frame()
            if f is None:
                return render(frames, True, case)
            if f[2] == 0x1 and f[4] == SENTINEL:
                return render(frames, False, case)
            frames.append(f)
    finally:
        conn.close()


# The upgrade itself, outside the suite's frame categories.
def handshake_cases():
    key = "dGhlIHNhbXBsZSBub25jZQ=="
    upgraded = "101, Accept for the key"
    rows = [
        ("the RFC's sample request", {}, upgraded, CONFORMS, ""),
        ("header names in lower case", {"sec-websocket-version": "13", "sec-websocket-key": key,
                                        "Sec-WebSocket-Version": None, "Sec-WebSocket-Key": None},
         upgraded, CONFORMS, "Header names are matched without regard to ASCII case."),
        ("header names as Go writes them", {"Sec-Websocket-Version": "13", "Sec-Websocket-Key": key,
                                            "Sec-WebSocket-Version": None, "Sec-WebSocket-Key": None},
         upgraded, CONFORMS, ""),
        ("version 8", {"Sec-WebSocket-Version": "8"}, "400, Sec-WebSocket-Version: 13; open", CONFORMS,
         "The refusal names the version served; the connection stays open for another request."),
        ("no version", {"Sec-WebSocket-Version": None}, "400, Sec-WebSocket-Version: 13; open", CONFORMS, ""),
        ("subprotocol and extension offered", {"Sec-WebSocket-Protocol": "chat",
                                               "Sec-WebSocket-Extensions": "permessage-deflate"},
         upgraded + ", no subprotocol, no extension", CONFORMS,
         "Neither is chosen. A client that insists on a subprotocol closes the connection itself."),
        ("no Upgrade, no Connection, no Host", {"Upgrade": None, "Connection": None, "Host": None},
         upgraded, LENIENT, "Only the version header decides: the request line, Host, Upgrade and Connection "
         "are not examined (RFC: refuse)."),
        ("no Sec-WebSocket-Key", {"Sec-WebSocket-Key": None}, "101, Accept for an empty key", LENIENT,
         "The key is not validated; an absent key gives the Accept value of the GUID alone (RFC: refuse)."),
        ("key that is not 16 bytes in Base64", {"Sec-WebSocket-Key": "short"}, "101, Accept for the key", LENIENT,
         "The key is not validated."),
    ]
    return rows


def run_handshake(port, headers):
    conn = Connection(port)
    try:
        conn.send(upgrade_request(headers))
        response = conn.read_http_response().decode("ascii")
        lines = response.split("\r\n")
        if lines[0] == "HTTP/1.1 400 Bad Reqeust":
            conn.send(upgrade_request())  # the same connection takes a valid request next
            still_open = conn.read_http_response().startswith(b"HTTP/1.1 101 ")
            return "400, %s; %s" % (lines[1], "open" if still_open else "closed")
        fields = dict(line.split(": ", 1) for line in lines[1:] if ": " in line)
        sent = upgrade_request(headers).decode("ascii").split("\r\n")
        keys = [line.split(": ", 1)[1] for line in sent if line.lower().startswith("sec-websocket-key: ")]
        answer = fields.get("Sec-WebSocket-Accept")
        if keys and answer == accept_value(keys[0]):
            words = ["101", "Accept for the key"]
        elif answer == accept_value(""):
            words = ["101", "Accept for an empty key"]
        else:
            words = ["101", "Accept %s" % answer]
        if "Sec-WebSocket-Protocol" in headers:
            words.append("no subprotocol" if "Sec-WebSocket-Protocol" not in fields else "a subprotocol")
            words.append("no extension" if "Sec-WebSocket-Extensions" not in fields else "an extension")
        return ", ".join(words)
    finally:
        conn.close()


def verdict_cell(verdict, note):
    return verdict + (": " + note if note else "")


def render_tables(observed, handshake_observed):
    out = []
    for (name, cases), results in zip(CATEGORIES, observed):
        out += ["### %s" % name, "", "| Case | Server did | Verdict |", "|---|---|---|"]
        out += ["| %s | %s | %s |" % (c.title, r, verdict_cell(c.verdict, c.note)) for c, r in zip(cases, results)]
        out.append("")
    out += ["### Handshake", "", "| Request | Server did | Verdict |", "|---|---|---|"]
    out += ["| %s | %s | %s |" % (row[0], r, verdict_cell(row[3], row[4]))
            for row, r in zip(handshake_cases(), handshake_observed)]
    out.append("")
    counts = {}
    for cases in [c for _, c in CATEGORIES]:
        for c in cases:
            counts[c.verdict] = counts.get(c.verdict, 0) + 1
    for row in handshake_cases():
        counts[row[3]] = counts.get(row[3], 0) + 1
    out.append("%d cases: %s." % (sum(counts.values()),
                                  ", ".join("%d %s" % (counts.get(v, 0), v) for v in (CONFORMS, LENIENT, FAILS))))
    return "\n".join(out) + "\n"


class Conformance(unittest.TestCase):
    observed = None

    @classmethod
    def setUpClass(cls):
        cls.server = EchoServer()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_cases_and_document(self):
        observed = []
        for name, cases in CATEGORIES:
            results = []
            for case in cases:
                got = run_case(self.server.port, case)
                with self.subTest(category=name, case=case.title):
                    self.assertEqual(got, case.expect)
                results.append(got)
            observed.append(results)
        handshake_observed = []
        for title, headers, expect, _, _ in handshake_cases():
            got = run_handshake(self.server.port, headers)
            with self.subTest(category="Handshake", case=title):
                self.assertEqual(got, expect)
            handshake_observed.append(got)
        tables = render_tables(observed, handshake_observed)
        if WRITE:
            replace_section(DOC, "cases", tables)
        with open(DOC, encoding="utf-8") as f:
            self.assertIn(tables, f.read(), "docs/conformance.md differs from the run: conformance.py --write")


WRITE = "--write" in sys.argv
if __name__ == "__main__":
    unittest.main(argv=[a for a in sys.argv if a != "--write"])
