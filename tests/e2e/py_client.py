# Python `websockets` client for the end-to-end tests (Debian python3-websockets).
# Usage: python3 py_client.py <port> <scenario>; prints "OK" and exits 0 when the
# scenario holds. The test host echoes text messages; "cmd:" messages ask it for
# pings and closes.
import asyncio
import sys

import websockets


def text(n):
    chunk = "abcdefghijklmnopqrstuvwxyz0123456789"
    return (chunk * (n // len(chunk) + 1))[:n]


async def expect_echo(ws, message):
    await ws.send(message)
    echo = await ws.recv()
    if echo != message:
        raise AssertionError(f"echo of {len(message)} chars came back as {len(echo)} chars")


async def echo(url):
    async with websockets.connect(url, max_size=None, compression=None) as ws:
        for n in (1, 125, 126, 65535, 65536, 1 << 20):
            await expect_echo(ws, text(n))
        await expect_echo(ws, "한국어 😀")
        await ws.send("")
        await expect_echo(ws, "after empty")


async def fragments(url):
    async with websockets.connect(url, compression=None) as ws:
        await ws.send(["frag", "ment", "ed"])
        if await ws.recv() != "fragmented":
            raise AssertionError("fragments not joined")
        await expect_echo(ws, "single")


async def ping(url):
    async with websockets.connect(url, compression=None) as ws:
        waiter = await ws.ping(b"xyz")
        await asyncio.wait_for(waiter, 5)
        await expect_echo(ws, "after ping")


async def close_client(url):
    ws = await websockets.connect(url, compression=None)
    await ws.close(1000, "done")
    if ws.close_code != 1000 or ws.close_reason != "done":
        raise AssertionError(f"close echoed as {ws.close_code} {ws.close_reason}")


async def close_server(url):
    async with websockets.connect(url, compression=None) as ws:
        await ws.send("cmd:close")
        try:
            await ws.recv()
            raise AssertionError("no close from the server")
        except websockets.ConnectionClosedOK:
            pass
        if ws.close_code != 1000:
            raise AssertionError(f"server close code {ws.close_code}")


SCENARIOS = {"echo": echo, "fragments": fragments, "ping": ping, "close-client": close_client,
             "close-server": close_server}


def main():
    port, scenario = int(sys.argv[1]), sys.argv[2]
    try:
        asyncio.run(asyncio.wait_for(SCENARIOS[scenario](f"ws://127.0.0.1:{port}/"), 20))
    except Exception as error:  # any failure is the scenario's
        print(f"FAIL {scenario}: {error!r}")
        sys.exit(1)
    print("OK")


main()
