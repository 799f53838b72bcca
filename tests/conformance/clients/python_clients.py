#!/usr/bin/env python3
"""The client matrix's cases through one of Debian's Python client libraries:
python_clients.py (websockets | aiohttp | tornado) PORT. One line per case:
"CASE ok", "CASE n/a: why" or "CASE fail: what"; see client_matrix.py."""
import asyncio
import sys

sys.path.insert(0, __file__.rsplit("/", 2)[0])
from matrix_cases import (ECHO_TEXTS, LARGE_TEXT, CLOSE_CODE, CLOSE_REASON, BINARY, AFTER_BINARY, DROPPED,  # noqa: E402
                          SUBPROTOCOL, CLIENT_FAILS, OPENS_WITHOUT, Report)


def report_subprotocol(report, chosen):
    """The connection that asked for a subprotocol opened; none may have been chosen."""
    report.check("subprotocol", not chosen, "the server chose %r" % chosen, OPENS_WITHOUT)


async def with_websockets(url, report):
    import websockets
    # The library refuses messages over 1 MiB unless told otherwise.
    async with websockets.connect(url, max_size=4 << 20) as ws:
        report.done("connect")
        for name, message in ECHO_TEXTS + [("1mib", LARGE_TEXT)]:
            await ws.send(message)
            report.check(name, await ws.recv() == message)
        await ws.send(BINARY)
        await ws.send(AFTER_BINARY)
        answer = await ws.recv()
        report.check("binary", answer == AFTER_BINARY, repr(answer), DROPPED)
        waiter = await ws.ping(b"matrix")
        await asyncio.wait_for(waiter, 10)
        report.done("ping")
        await ws.close(CLOSE_CODE, CLOSE_REASON)
        report.check("close", (ws.close_code, ws.close_reason) == (CLOSE_CODE, CLOSE_REASON),
                     "%s %r" % (ws.close_code, ws.close_reason))
    try:
        async with websockets.connect(url, subprotocols=[SUBPROTOCOL]) as ws:
            report_subprotocol(report, ws.subprotocol)
    except websockets.InvalidHandshake:
        report.done("subprotocol", CLIENT_FAILS)
    async with websockets.connect(url) as ws:
        report.waiting_for_server_close()
        try:
            await ws.recv()
        except websockets.ConnectionClosed:
            pass
        report.check("server-close", ws.close_code == 1006, str(ws.close_code))


async def with_aiohttp(url, report):
    import aiohttp
    async with aiohttp.ClientSession() as session:
        # autoping off: the pong comes to receive() instead of being swallowed.
        async with session.ws_connect(url, autoping=False, max_msg_size=4 << 20) as ws:
            report.done("connect")
            for name, message in ECHO_TEXTS + [("1mib", LARGE_TEXT)]:
                await ws.send_str(message)
                report.check(name, await ws.receive_str() == message)
            await ws.send_bytes(BINARY)
            await ws.send_str(AFTER_BINARY)
            msg = await ws.receive()
            report.check("binary", msg.type == aiohttp.WSMsgType.TEXT and msg.data == AFTER_BINARY, str(msg), DROPPED)
            await ws.ping(b"matrix")
            msg = await ws.receive()
            report.check("ping", msg.type == aiohttp.WSMsgType.PONG and msg.data == b"matrix", str(msg))
            await ws.close(code=CLOSE_CODE, message=CLOSE_REASON.encode())
            report.check("close", ws.close_code == CLOSE_CODE, str(ws.close_code))
        try:
            async with session.ws_connect(url, protocols=(SUBPROTOCOL,)) as ws:
                report_subprotocol(report, ws.protocol)
        except aiohttp.WSServerHandshakeError:
            report.done("subprotocol", CLIENT_FAILS)
        async with session.ws_connect(url) as ws:
            report.waiting_for_server_close()
            msg = await ws.receive()
            report.check("server-close", msg.type == aiohttp.WSMsgType.CLOSED and ws.closed, str(msg))


async def with_tornado(url, report):
    from tornado.websocket import WebSocketError, websocket_connect
    ws = await websocket_connect(url, max_message_size=4 << 20)
    report.done("connect")
    for name, message in ECHO_TEXTS + [("1mib", LARGE_TEXT)]:
        await ws.write_message(message)
        report.check(name, await ws.read_message() == message)
    await ws.write_message(BINARY, binary=True)
    await ws.write_message(AFTER_BINARY)
    answer = await ws.read_message()
    report.check("binary", answer == AFTER_BINARY, repr(answer), DROPPED)
    pong = asyncio.get_running_loop().create_future()
    ws.on_pong = pong.set_result
    ws.ping(b"matrix")
    report.check("ping", await asyncio.wait_for(pong, 10) == b"matrix")
    ws.close(CLOSE_CODE, CLOSE_REASON)
    while await ws.read_message() is not None:
        pass
    report.check("close", (ws.close_code, ws.close_reason) == (CLOSE_CODE, CLOSE_REASON),
                 "%s %r" % (ws.close_code, ws.close_reason))
    try:
        ws = await websocket_connect(url, subprotocols=[SUBPROTOCOL])
    except WebSocketError:
        report.done("subprotocol", CLIENT_FAILS)
    else:
        report_subprotocol(report, ws.selected_subprotocol)
        ws.close()
    ws = await websocket_connect(url)
    report.waiting_for_server_close()
    report.check("server-close", await ws.read_message() is None and ws.close_code is None, str(ws.close_code))


def main():
    library, port = sys.argv[1], sys.argv[2]
    client = {"websockets": with_websockets, "aiohttp": with_aiohttp, "tornado": with_tornado}[library]
    report = Report()
    asyncio.run(asyncio.wait_for(client("ws://127.0.0.1:%s/" % port, report), 60))


if __name__ == "__main__":
    main()
