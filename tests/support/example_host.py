"""Helpers for the tests that build the documents' example hosts: the code and
command blocks of a Markdown file, and one run of a built echo host against a
real WebSocket client (python websockets) and against a port already taken."""

import asyncio
import os
import re
import signal
import subprocess
import unittest
from loopback import free_port, listening_addresses

GUARD = 20  # seconds before a hung exchange fails the test (a hang guard, not a timing check)

try:
    import websockets
except ImportError:  # the Debian package python3-websockets is missing
    websockets = None


def markdown_blocks(path):
    """{name: text} of every fenced block right below a '<!-- name -->' line."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    found = re.findall(r"^<!-- (\S+) -->\n```[a-z]*\n(.*?)^```$", text, re.M | re.S)
    return {name: body for name, body in found}


def run_shell(test, command, cwd, env=None):
    """Runs a document's command line with bash; it must succeed without a word on stderr."""
    done = subprocess.run(["bash", "-euo", "pipefail", "-c", command], cwd=cwd, env=env,
                          capture_output=True, text=True, timeout=120)
    test.assertEqual(done.returncode, 0, "%s\n%s%s" % (command, done.stdout, done.stderr))
    test.assertEqual(done.stderr, "", "warnings or errors from: " + command)


async def _echo(port, texts):
    async with websockets.connect("ws://127.0.0.1:%d/" % port, open_timeout=GUARD) as ws:
        replies = []
        for text in texts:
            await ws.send(text)
            replies.append(await asyncio.wait_for(ws.recv(), GUARD))
        return replies


def check_port_numbers_are_checked(test, program, cwd, env=None):
    """A port outside 1 to 65535, or no number, is refused with its own message."""
    name = os.path.basename(program)
    for word in ["70000", "0", "-1", "90x", ""]:
        done = subprocess.run([program, word], cwd=cwd, env=env, capture_output=True, text=True, timeout=GUARD)
        test.assertEqual((done.returncode, done.stdout, done.stderr),
                         (2, "", "%s: %s is not a port number (1 to 65535)\n" % (name, word)), word)


def check_echo_host(test, program, cwd, env=None, name=None, session_lines=False, preexec_fn=None):
    """The built program echoes texts on the port given as its argument, listens
    on loopback only as it says, ends cleanly on SIGTERM, and fails with the reason
    on a port that is taken. With session_lines it prints a line for each session
    that comes and goes; preexec_fn runs in each child before it starts (limits,
    for instance)."""
    if websockets is None:
        raise unittest.SkipTest("python3-websockets is not installed")
    name = name or os.path.basename(program)
    port = free_port()
    proc = subprocess.Popen([program, str(port)], cwd=cwd, env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True, preexec_fn=preexec_fn)
    try:
        first = proc.stdout.readline()
        if not first:
            test.fail("%s did not start: %s" % (name, proc.stderr.read()))
        test.assertEqual(first, "%s: listening on ws://127.0.0.1:%d/\n" % (name, port))
        test.assertEqual(listening_addresses(port), ["127.0.0.1"])
        texts = ["hello", "\u00e9t\u00e9 \u2603 \U0001F600", "x" * 70000]
        test.assertEqual(asyncio.run(_echo(port, texts)), texts)

        # While it listens, a second one on the same port cannot start and says why.
        second = subprocess.run([program, str(port)], cwd=cwd, env=env, capture_output=True, text=True,
                                timeout=GUARD, preexec_fn=preexec_fn)
        test.assertEqual(second.returncode, 1)
        test.assertEqual(second.stdout, "")
        test.assertRegex(second.stderr, r"^%s: cannot listen on port %d: .*in use.*\n$" % (re.escape(name), port))
    finally:
        proc.send_signal(signal.SIGTERM)
        out, err = proc.communicate(timeout=GUARD)
    test.assertEqual((proc.returncode, err), (0, ""))
    if not session_lines:
        test.assertEqual(out, "%s: stopped\n" % name)
        return
    session = r"%s: (connected|closed) 127\.0\.0\.1:\d+ key \d+ sessions \d+\n" % re.escape(name)
    test.assertRegex(out, r"\A(%s)+%s: stopped\n\Z" % (session, re.escape(name)))
    test.assertRegex(out, r"\A%s: connected 127\.0\.0\.1:\d+ key \d+ sessions 1\n" % re.escape(name))
