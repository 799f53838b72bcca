#!/usr/bin/env python3
"""10,000 WebSocket sessions and 10,000 TCP sessions held at once by nerlo-host
echo (one host per protocol), while a new client of each kind is served; its
round trip is printed. Every held session is checked to be open and echoing
at the end, and both hosts must stop cleanly. The test holds both sides of
every connection: each of its processes needs a little over 10,000
descriptors, and it raises its limit so far, or is skipped (77) when the
system does not allow that."""
import asyncio
import multiprocessing
import os
import resource
import signal
import subprocess
import sys
import threading
import time
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from loopback import free_port  # noqa: E402

HOST = os.environ.get("NERLO_HOST", "")
SESSIONS = 10000
IN_FLIGHT = 16  # connections waiting for their first answer at a time
GUARD = 120  # seconds before a stuck step fails the test (a hang guard, not a timing check)
UPGRADE = (b"GET / HTTP/1.1\r\nHost: many\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")


def raise_descriptor_limit(needed):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard < needed:
        try:
            resource.setrlimit(resource.RLIMIT_NOFILE, (needed, needed))  # allowed to a privileged user
            return True
        except (ValueError, OSError):
            return False
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, needed), hard))
    return True


def masked_text(text):
    data = text.encode()
    mask = b"\x01\x02\x03\x04"
    return bytes([0x81, 0x80 | len(data)]) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data))


class Echo:
    def __init__(self, kind):
        self.port = free_port()
        self.proc = subprocess.Popen([HOST, "echo", "--" + kind, str(self.port)], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline()
        if "listening" not in line:
            raise SystemExit("nerlo-host echo --%s did not start: %s%s" % (kind, line, self.proc.stderr.read()))
        # A line per event follows: drained so that the host never waits on a full pipe.
        self.drain = threading.Thread(target=lambda: self.proc.stdout.read(), daemon=True)
        self.drain.start()

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        err = self.proc.stderr.read()
        self.proc.wait(timeout=GUARD)
        if self.proc.returncode != 0 or "Sanitizer" in err or "runtime error" in err:
            raise SystemExit("nerlo-host echo ended with %d: %s" % (self.proc.returncode, err[-3000:]))


async def ws_echo(reader, writer, text):
    writer.write(masked_text(text))
    await writer.drain()
    head = await reader.readexactly(2)
    if head[0] != 0x81 or head[1] & 0x80 or (head[1] & 0x7F) != len(text):
        raise AssertionError("unexpected frame head %r" % head)
    return (await reader.readexactly(head[1] & 0x7F)).decode()


async def tcp_echo(reader, writer, text):
    data = text.encode()
    writer.write(b"%04d" % len(data) + data)
    await writer.drain()
    length = int(await reader.readexactly(4))
    return (await reader.readexactly(length)).decode()


async def open_ws(port):
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    writer.write(UPGRADE)
    await writer.drain()
    head = await reader.readuntil(b"\r\n\r\n")
    if not head.startswith(b"HTTP/1.1 101 "):
        raise AssertionError("upgrade answered %r" % head[:40])
    return reader, writer


async def open_tcp(port):
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    # The first echo shows the session is accepted and served.
    if await tcp_echo(reader, writer, "hi") != "hi":
        raise AssertionError("no echo from a new TCP session")
    return reader, writer


async def hold(count, opener):
    sessions = []
    gate = asyncio.Semaphore(IN_FLIGHT)

    async def one():
        async with gate:
            sessions.append(await opener())

    await asyncio.wait_for(asyncio.gather(*(one() for _ in range(count))), GUARD * 4)
    return sessions


async def held_sessions(kind, port, pipe):
    """One process's share: opens SESSIONS sessions of one kind, reports, waits
    for the word to check them all, then closes them."""
    opener, echo = (open_ws, ws_echo) if kind == "ws" else (open_tcp, tcp_echo)
    started = time.monotonic()
    sessions = await hold(SESSIONS, lambda: opener(port))
    pipe.send("held %d %s sessions after %.1f s" % (len(sessions), kind, time.monotonic() - started))
    await asyncio.to_thread(pipe.recv)
    gate = asyncio.Semaphore(64)

    async def one(index, pair):
        async with gate:
            text = "held %d" % index
            if await echo(*pair, text) != text:
                raise AssertionError("%s session %d echoed another text" % (kind, index))

    await asyncio.wait_for(asyncio.gather(*(one(i, p) for i, p in enumerate(sessions))), GUARD * 4)
    for _, writer in sessions:
        writer.close()
    pipe.send("every %s session echoed" % kind)


def holder(kind, port, pipe):
    try:
        asyncio.run(held_sessions(kind, port, pipe))
    except BaseException as error:  # reported to the test's process
        pipe.send("FAIL %s: %r" % (kind, error))


async def new_clients(ws, tcp):
    """A new client of each kind while the sessions are held: connected,
    upgraded (WebSocket), one echo; the round trips in milliseconds."""
    t0 = time.monotonic()
    reader, writer = await asyncio.wait_for(open_ws(ws.port), GUARD)
    if await asyncio.wait_for(ws_echo(reader, writer, "new client"), GUARD) != "new client":
        raise AssertionError("the new WebSocket client got another text back")
    ws_ms = (time.monotonic() - t0) * 1000
    writer.close()
    t0 = time.monotonic()
    reader, writer = await asyncio.wait_for(open_tcp(tcp.port), GUARD)
    tcp_ms = (time.monotonic() - t0) * 1000
    writer.close()
    return ws_ms, tcp_ms


def main(ws, tcp):
    # Both sides of 20,000 connections exceed what one process may hold here:
    # each kind's clients live in a process of their own.
    pipes, workers = [], []
    for kind, port in (("ws", ws.port), ("tcp", tcp.port)):
        mine, theirs = multiprocessing.Pipe()
        worker = multiprocessing.Process(target=holder, args=(kind, port, theirs))
        worker.start()
        pipes.append(mine)
        workers.append(worker)
    try:
        for pipe in pipes:
            if not pipe.poll(GUARD * 4):
                raise AssertionError("sessions not held in time")
            report = pipe.recv()
            print(report, flush=True)
            if report.startswith("FAIL"):
                raise AssertionError(report)
        ws_ms, tcp_ms = asyncio.run(new_clients(ws, tcp))
        print("a new client with 20,000 sessions held: WebSocket connect+upgrade+echo %.1f ms, "
              "TCP connect+echo %.1f ms" % (ws_ms, tcp_ms), flush=True)
        for pipe in pipes:
            pipe.send("check")
        for pipe in pipes:
            if not pipe.poll(GUARD * 4):
                raise AssertionError("held sessions not checked in time")
            report = pipe.recv()
            print(report, flush=True)
            if report.startswith("FAIL"):
                raise AssertionError(report)
    finally:
        for worker in workers:
            worker.join(GUARD)
            if worker.is_alive():
                worker.kill()


if __name__ == "__main__":
    if not HOST:
        sys.exit("NERLO_HOST is not set")
    if not raise_descriptor_limit(SESSIONS + 500):
        print("cannot raise the descriptor limit to %d: skipped" % (SESSIONS + 500))
        sys.exit(77)
    ws, tcp = Echo("ws"), Echo("tcp")
    try:
        main(ws, tcp)
    finally:
        ws.stop()
        tcp.stop()
