#!/usr/bin/env python3
"""Asks the db_echo_bench page on PORT for one long query over a WebSocket
connection of its own ("go") and returns once the page answered "done" and
LINGER seconds more have passed (so that replies held up by the query land
inside bench_load's window). Usage: query_trigger.py PORT [LINGER]"""

import base64
import os
import socket
import struct
import sys
import time


def frame(text):
    payload = text.encode()
    mask = os.urandom(4)
    return bytes([0x81, 0x80 | len(payload)]) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


def read_text(sock, buffer):
    while True:
        if len(buffer) >= 2:
            length, start = buffer[1] & 0x7F, 2
            if length == 126:
                length, start = struct.unpack(">H", bytes(buffer[2:4]))[0], 4
            if len(buffer) >= start + length:
                text = bytes(buffer[start:start + length]).decode()
                del buffer[:start + length]
                return text
        chunk = sock.recv(65536)
        if not chunk:
            raise RuntimeError("the page closed the connection")
        buffer += chunk


def main():
    port, linger = int(sys.argv[1]), float(sys.argv[2]) if len(sys.argv) > 2 else 0.3
    with socket.create_connection(("127.0.0.1", port), timeout=60) as sock:
        key = base64.b64encode(os.urandom(16)).decode()
        sock.sendall(("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % key).encode())
        response = b""
        while b"\r\n\r\n" not in response:
            response += sock.recv(4096)
        buffer = bytearray(response.split(b"\r\n\r\n", 1)[1])
        sock.sendall(frame("go"))
        while read_text(sock, buffer) != "done":
            pass
    time.sleep(linger)


if __name__ == "__main__":
    main()
