#!/usr/bin/env python3
"""A soak run of `nerlo-host demo` (the sanitizer build) with its database:
well-behaved WebSocket and TCP clients that check every relayed message
(delivered once, in order, intact) while hostile clients connect and vanish
(clean close, reset, half-close), read slowly, trickle their handshakes, reset
in the middle of frames and length fields and announce oversized messages, and
the database server is restarted twice. At the end: no sanitizer report,
descriptors back to the baseline, memory within 10 % of its baseline once the
closed sessions are swept, every well-behaved message accounted for; the
host's reply latency (ping to pong) and relay round trip are printed.

Started by scripts/soak.sh, which builds the host and starts the database."""
import argparse
import asyncio
import json
import os
import random
import signal
import socket
import struct
import subprocess
import sys
import time

import websockets

WS_CLIENTS = 4
TCP_CLIENTS = 4
SEND_PAUSE = 0.2  # seconds between two messages of one well-behaved client
WIDTH = 4  # digits of the TCP length field
GUARD = 60  # seconds an end-of-run step may take before the run fails (a hang guard)
SWEEP_DUE = 5.5  # seconds after which the registry may delete a closed session
SWEEP_MARGIN = 20  # sweeping connections per server beyond the sessions opened in the last seconds
# What one closed session may hold under the sanitizer (its objects with their red
# zones): the sweep's own connections stay as closed sessions, since each accept
# deletes at most one, so the memory check allows for them.
SWEPT_SESSION_BYTES = 16 * 1024
UPGRADE = (b"GET / HTTP/1.1\r\nHost: soak\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
ALPHABET = "abcdefghijklmnopqrstuvwxyz0123456789 \u00e9\u00fc\ud55c\uae00\U0001F600\"\\/{}"


def payload(sender, seq):
    """The text a well-behaved sender sends as its message seq: varied length and characters."""
    rng = random.Random("%s/%d" % (sender, seq))
    return "".join(rng.choice(ALPHABET) for _ in range(rng.randint(1, 1500)))


def message(sender, seq):
    return "soak|%s|%d|%s" % (sender, seq, payload(sender, seq))


def percentile(values, p):
    if not values:
        return float("nan")
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * p / 100))]


class Failure(Exception):
    pass


class Ledger:
    """What every well-behaved receiver got from every well-behaved sender."""

    def __init__(self):
        self.sent = {}  # sender -> messages sent
        self.errors = []
        self.pong_ms = []
        self.relay_ms = []

    def receiver(self, name):
        return Receiver(self, name)


class Receiver:
    def __init__(self, ledger, name):
        self.ledger = ledger
        self.name = name
        self.last = {}  # sender -> last seq seen
        self.ends = {}  # sender -> count announced by its end marker

    def take(self, text):
        """One relayed text; True for a well-behaved message."""
        if not text.startswith("soak|"):
            return False
        parts = text.split("|", 3)
        if len(parts) != 4:
            self.ledger.errors.append("%s: mangled %r" % (self.name, text[:80]))
            return True
        _, sender, seq, body = parts
        if seq == "end":
            self.ends[sender] = int(body)
            return True
        seq = int(seq)
        expected = self.last.get(sender, 0) + 1
        if seq != expected:
            self.ledger.errors.append("%s: from %s got %d, expected %d" % (self.name, sender, seq, expected))
        if body != payload(sender, seq):
            self.ledger.errors.append("%s: message %s/%d altered" % (self.name, sender, seq))
        self.last[sender] = seq
        return True

    def complete(self, senders):
        return all(s in self.ends for s in senders)

    def check(self, senders):
        for sender in senders:
            got, sent = self.last.get(sender, 0), self.ledger.sent.get(sender, 0)
            if got != sent or self.ends.get(sender) != sent:
                self.ledger.errors.append("%s: from %s got %d of %d" % (self.name, sender, got, sent))


class Run:
    def __init__(self, args):
        self.args = args
        self.ledger = Ledger()
        self.stop = asyncio.Event()
        self.counts = {}
        self.senders = ["w%d" % i for i in range(WS_CLIENTS)] + ["t%d" % i for i in range(TCP_CLIENTS)]
        self.receivers = []
        self.all_ready = asyncio.Event()
        self.ready = 0
        self.opened = {}  # port -> times the hostile and sweeping clients connected
        self.sweep_connections = 0  # each stays a closed session until later accepts

    def count(self, what):
        self.counts[what] = self.counts.get(what, 0) + 1

    def joined(self):
        self.ready += 1
        if self.ready == len(self.senders):
            self.all_ready.set()

    # --- well-behaved clients ----------------------------------------------

    async def sender_loop(self, name, send):
        await self.all_ready.wait()
        seq = 0
        while not self.stop.is_set():
            seq += 1
            await send(message(name, seq))
            self.ledger.sent[name] = seq
            await asyncio.sleep(SEND_PAUSE * random.uniform(0.5, 1.5))
        await send("soak|%s|end|%d" % (name, seq))

    async def ws_client(self, index):
        name = "w%d" % index
        receiver = self.ledger.receiver(name)
        self.receivers.append(receiver)
        sent_at = {}
        pings = {}
        async with websockets.connect("ws://127.0.0.1:%d/" % self.args.ws_port, max_size=None,
                                      ping_interval=None, close_timeout=GUARD) as ws:
            async def send(text):
                sent_at[text.split("|", 3)[2]] = time.monotonic()
                await ws.send(text)

            async def pinger():
                await self.all_ready.wait()
                n = 0
                while not self.stop.is_set():
                    n += 1
                    pings[str(n)] = time.monotonic()
                    await ws.send("/ping %d" % n)
                    await asyncio.sleep(0.5)

            async def reader():
                async for raw in ws:
                    data = json.loads(raw)
                    if data["type"] == "welcome":
                        self.joined()
                    elif data["type"] == "pong" and data["id"] in pings:
                        self.ledger.pong_ms.append((time.monotonic() - pings.pop(data["id"])) * 1000)
                    elif data["type"] == "chat" and receiver.take(data["text"]):
                        parts = data["text"].split("|", 3)
                        if parts[1] == name and parts[2] in sent_at:
                            self.ledger.relay_ms.append((time.monotonic() - sent_at.pop(parts[2])) * 1000)
                        if receiver.complete(self.senders):
                            return

            read = asyncio.ensure_future(reader())
            ping = asyncio.ensure_future(pinger())
            await self.sender_loop(name, send)
            await asyncio.wait_for(read, GUARD)
            ping.cancel()

    async def tcp_client(self, index):
        name = "t%d" % index
        receiver = self.ledger.receiver(name)
        self.receivers.append(receiver)
        reader, writer = await asyncio.open_connection("127.0.0.1", self.args.tcp_port)
        sent_at = {}
        self.joined()

        async def send(text):
            data = text.encode("utf-8")
            sent_at[text.split("|", 3)[2]] = time.monotonic()
            writer.write(str(len(data)).zfill(WIDTH).encode() + data)
            await writer.drain()

        async def read_messages():
            while True:
                length = int(await reader.readexactly(WIDTH))
                line = (await reader.readexactly(length)).decode("utf-8")
                _, _, text = line.partition(": ")
                if receiver.take(text):
                    parts = text.split("|", 3)
                    if parts[1] == name and parts[2] in sent_at:
                        self.ledger.relay_ms.append((time.monotonic() - sent_at.pop(parts[2])) * 1000)
                    if receiver.complete(self.senders):
                        return

        read = asyncio.ensure_future(read_messages())
        await self.sender_loop(name, send)
        await asyncio.wait_for(read, GUARD)
        writer.close()
        await writer.wait_closed()

    # --- hostile clients ---------------------------------------------------

    async def raw(self, port, rcvbuf=None):
        self.opened.setdefault(port, []).append(time.monotonic())
        sock = socket.socket()
        if rcvbuf:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        sock.setblocking(False)
        await asyncio.get_running_loop().sock_connect(sock, ("127.0.0.1", port))
        return await asyncio.open_connection(sock=sock)

    @staticmethod
    def reset(writer):
        sock = writer.get_extra_info("socket")
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        writer.transport.abort()

    @staticmethod
    async def closed_by_server(reader, seconds=15):
        """True once the server closed (or reset) the connection, reading what it sends."""
        try:
            async with asyncio.timeout(seconds):
                while await reader.read(65536):
                    pass
            return True
        except (ConnectionError, OSError):
            return True
        except (asyncio.TimeoutError, TimeoutError):
            return False

    async def upgraded(self, reader, writer):
        writer.write(UPGRADE)
        await writer.drain()
        head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), GUARD)
        if not head.startswith(b"HTTP/1.1 101 "):
            raise Failure("upgrade answered %r" % head[:40])

    @staticmethod
    def frame(opcode, data, announced=None, fin=True):
        length = len(data) if announced is None else announced
        head = bytes([(0x80 if fin else 0) | opcode])
        if length < 126:
            head += bytes([0x80 | length])
        elif length < 65536:
            head += bytes([0x80 | 126]) + struct.pack(">H", length)
        else:
            head += bytes([0x80 | 127]) + struct.pack(">Q", length)
        mask = os.urandom(4)
        return head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data))

    async def vanish(self):
        """Connect (WebSocket upgraded or not, or TCP), then leave: clean close, reset or half-close."""
        kind = random.choice(["ws", "ws-upgraded", "tcp"])
        how = random.choice(["close", "reset", "half-close"])
        reader, writer = await self.raw(self.args.tcp_port if kind == "tcp" else self.args.ws_port)
        if kind == "ws-upgraded":
            await self.upgraded(reader, writer)
        elif kind == "tcp":
            writer.write(b"00")  # half a length field
        if how == "close":
            writer.close()
        elif how == "reset":
            self.reset(writer)
        else:
            writer.write_eof()
            if not await self.closed_by_server(reader):
                raise Failure("%s: no close from the server after a half-close" % kind)
            writer.close()
        self.count("vanish %s %s" % (kind, how))

    async def trickle(self):
        """The upgrade request a few bytes at a time, then a close frame."""
        reader, writer = await self.raw(self.args.ws_port)
        for i in range(0, len(UPGRADE), 7):
            writer.write(UPGRADE[i:i + 7])
            await writer.drain()
            await asyncio.sleep(0.05)
        head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), GUARD)
        if not head.startswith(b"HTTP/1.1 101 "):
            raise Failure("trickled upgrade answered %r" % head[:40])
        writer.write(self.frame(0x8, b"\x03\xe8"))
        await writer.drain()
        if not await self.closed_by_server(reader):
            raise Failure("no close after a close frame")
        self.count("trickled handshake")

    async def cut_off(self):
        """A reset in the middle of a frame header, a payload, a length field or a TCP message."""
        case = random.choice(["ws header", "ws payload", "tcp length", "tcp data"])
        port = self.args.ws_port if case.startswith("ws") else self.args.tcp_port
        reader, writer = await self.raw(port)
        if case.startswith("ws"):
            await self.upgraded(reader, writer)
            whole = self.frame(0x1, b"x" * 3000)
            writer.write(whole[:random.randint(1, 5)] if case == "ws header" else whole[:random.randint(9, 2000)])
        else:
            writer.write(b"0" if case == "tcp length" else b"0900" + b"y" * random.randint(1, 899))
        await writer.drain()
        await asyncio.sleep(random.uniform(0, 0.2))
        self.reset(writer)
        self.count("reset in " + case)

    async def oversized(self):
        """Announcements beyond what the server takes; it must close the session."""
        case = random.choice(["ws 2^63", "ws 2^31", "tcp 9999", "http header"])
        port = self.args.tcp_port if case.startswith("tcp") else self.args.ws_port
        reader, writer = await self.raw(port)
        if case == "http header":
            writer.write(b"GET / HTTP/1.1\r\nX-Long: " + b"a" * 70000)
        elif case.startswith("ws"):
            await self.upgraded(reader, writer)
            announced = (1 << 63) - 1 if case == "ws 2^63" else (1 << 31) + 5
            writer.write(self.frame(0x1, b"", announced=announced) + b"abc")
        else:
            writer.write(b"9999" + b"z" * 100)
            writer.write_eof()  # the rest never comes
        await writer.drain()
        if not await self.closed_by_server(reader):
            raise Failure("%s: the server kept the session" % case)
        writer.close()
        self.count("oversized " + case)

    async def slow_reader(self):
        """An upgraded client with a small receive buffer that reads a little now and then."""
        reader, writer = await self.raw(self.args.ws_port, rcvbuf=8192)
        await self.upgraded(reader, writer)
        end = time.monotonic() + 8
        while time.monotonic() < end and not self.stop.is_set():
            try:
                await asyncio.wait_for(reader.read(1024), 0.25)
            except asyncio.TimeoutError:
                pass
            await asyncio.sleep(0.25)
        self.reset(writer)
        self.count("slow reader")

    async def hostile(self, action, pause):
        await self.all_ready.wait()
        while not self.stop.is_set():
            try:
                await action()
            except Failure as failure:
                self.ledger.errors.append(str(failure))
            except (ConnectionError, OSError, asyncio.IncompleteReadError) as error:
                self.count("hostile peer error %s" % type(error).__name__)
            await asyncio.sleep(pause * random.uniform(0.5, 1.5))

    async def restart_database(self, at):
        await asyncio.sleep(at)
        script, folder = self.args.db_script, self.args.db_dir
        await asyncio.to_thread(subprocess.run, [script, "halt", folder, "postgresql"], check=True)
        await asyncio.sleep(3)
        await asyncio.to_thread(subprocess.run, [script, "resume", folder, "postgresql"], check=True)
        self.count("database restart")

    # --- the run -----------------------------------------------------------

    async def sweep(self):
        """Connects and closes until the sessions closed during the run are deleted.
        Each accept deletes at most one session closed long enough ago, and the
        accepts of the run kept deleting all but those of its last seconds: as
        many connections again sweep them (and stay, closed, until later accepts)."""
        since = self.stopped_at - SWEEP_DUE - 2
        await asyncio.sleep(SWEEP_DUE)
        for port in (self.args.ws_port, self.args.tcp_port):
            recent = sum(1 for t in self.opened.get(port, []) if t > since)
            count = recent + len(self.senders) + SWEEP_MARGIN
            self.sweep_connections += count
            for _ in range(count):
                reader, writer = await self.raw(port)
                writer.close()
                await writer.wait_closed()
        await asyncio.sleep(1)

    async def main(self, host):
        """Returns the descriptors before any client, the resident memory after
        the warm-up, and both at the end."""
        seconds = self.args.minutes * 60
        start = host.sample()
        clients = [asyncio.ensure_future(self.ws_client(i)) for i in range(WS_CLIENTS)]
        clients += [asyncio.ensure_future(self.tcp_client(i)) for i in range(TCP_CLIENTS)]
        await asyncio.wait_for(self.all_ready.wait(), GUARD)
        hostiles = [asyncio.ensure_future(self.hostile(a, p)) for a, p in (
            (self.vanish, 0.05), (self.vanish, 0.05), (self.trickle, 0.5), (self.cut_off, 0.1),
            (self.oversized, 0.3), (self.slow_reader, 10))]
        restarts = [asyncio.ensure_future(self.restart_database(seconds * f)) for f in (1 / 3, 2 / 3)]
        # The memory baseline once every kind of client has come and gone for a
        # while: what the allocator and the sanitizer keep from then on is the host's.
        warm_up = max(30, seconds / 10)
        await asyncio.sleep(warm_up)
        baseline = host.sample()
        step = (seconds - warm_up) / 5
        for n in range(5):
            await asyncio.sleep(step)
            now = host.sample()
            print("soak: %5.0f s  %d descriptors, %.1f MB resident, %d messages" %
                  (warm_up + (n + 1) * step, now[0], now[1] / 1e6, sum(self.ledger.sent.values())), flush=True)
        self.stop.set()
        self.stopped_at = time.monotonic()
        await asyncio.wait_for(asyncio.gather(*restarts), GUARD)
        await asyncio.wait_for(asyncio.gather(*hostiles), GUARD)
        await asyncio.wait_for(asyncio.gather(*clients), GUARD * 2)
        for receiver in self.receivers:
            receiver.check(self.senders)
        ended = time.monotonic()
        await self.sweep()
        print("soak: swept in %.1f s" % (time.monotonic() - ended), flush=True)
        return (start[0], baseline[1]), host.sample()


class Host:
    def __init__(self, args, env):
        command = [args.host, "demo", "--ws-port", str(args.ws_port), "--tcp-port", str(args.tcp_port),
                   "--width", str(WIDTH)] + args.db_options
        self.stderr = open(os.path.join(args.work, "host.stderr"), "w+")
        self.proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=self.stderr, stdin=subprocess.DEVNULL,
                                     text=True, env=env, cwd=args.work)
        for line in self.proc.stdout:
            if "Ctrl-C stops" in line:
                break
        else:
            raise Failure("nerlo-host demo did not start: " + self.errors())
        # The host prints a line per event: drained so that it never blocks on a full pipe.
        self.lines = 0
        asyncio.get_event_loop().run_in_executor(None, self.drain)

    def drain(self):
        for _ in self.proc.stdout:
            self.lines += 1

    def sample(self):
        """Open descriptors and resident bytes of the host."""
        fds = len(os.listdir("/proc/%d/fd" % self.proc.pid))
        with open("/proc/%d/status" % self.proc.pid) as status:
            rss = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmRSS:"))
        return fds, rss

    def errors(self):
        self.stderr.seek(0)
        return self.stderr.read()

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        return self.proc.wait(timeout=GUARD)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--minutes", type=float, default=1)
    parser.add_argument("--work", required=True)
    parser.add_argument("--db-script", required=True)
    parser.add_argument("--db-dir", required=True)
    parser.add_argument("db_options", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    args.db_options = [o for o in args.db_options if o != "--"]
    ports = []
    for _ in range(2):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            ports.append(s.getsockname()[1])
    args.ws_port, args.tcp_port = ports

    env = dict(os.environ)
    # A small quarantine and free memory handed back to the system every half
    # second, so that resident memory says what the host holds, not what the
    # sanitizer's allocator keeps back (without it the resident size of a
    # 30-minute run kept growing while the heap did not); its leak check runs at the exit.
    env["ASAN_OPTIONS"] = ("detect_leaks=1:quarantine_size_mb=8:allocator_release_to_os_interval_ms=500:"
                           "abort_on_error=0:halt_on_error=1")
    env["UBSAN_OPTIONS"] = "print_stacktrace=1:halt_on_error=1"

    async def soak():
        host = Host(args, env)
        run = Run(args)
        try:
            baseline, end = await run.main(host)
        finally:
            code = await asyncio.to_thread(host.stop)
        return run, host, baseline, end, code

    started = time.monotonic()
    run, host, baseline, end, code = asyncio.run(soak())
    ledger = run.ledger
    problems = list(ledger.errors)
    report = host.errors()
    if code != 0:
        problems.append("nerlo-host ended with %d" % code)
    if "Sanitizer" in report or "runtime error" in report:
        problems.append("sanitizer report:\n" + report[-4000:])
    if end[0] != baseline[0]:
        problems.append("descriptors: %d at the end, %d before the clients" % (end[0], baseline[0]))
    if end[1] > baseline[1] * 1.10 + run.sweep_connections * SWEPT_SESSION_BYTES:
        problems.append("memory: %.1f MB at the end, %.1f MB after the warm-up" % (end[1] / 1e6, baseline[1] / 1e6))

    sent = sum(ledger.sent.values())
    print("soak: %.1f minutes, %d well-behaved messages sent, each checked by %d receivers" %
          ((time.monotonic() - started) / 60, sent, len(run.receivers)))
    for what in sorted(run.counts):
        print("soak:   %-34s %d" % (what, run.counts[what]))
    print("soak: descriptors %d before the clients -> %d, resident %.1f MB after the warm-up -> %.1f MB "
          "(%d closed sessions of the sweep left)" %
          (baseline[0], end[0], baseline[1] / 1e6, end[1] / 1e6, run.sweep_connections))
    for name, values in (("ping-pong", ledger.pong_ms), ("relay round trip", ledger.relay_ms)):
        print("soak: %s latency over %d: p50 %.1f ms, p99 %.1f ms, max %.1f ms" %
              (name, len(values), percentile(values, 50), percentile(values, 99), max(values, default=0)))
    print("soak: %d event lines from the host" % host.lines)
    if problems:
        for problem in problems[:50]:
            print("soak: FAIL " + problem)
        sys.exit(1)
    print("soak: passed")


if __name__ == "__main__":
    main()
