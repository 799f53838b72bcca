"""Loopback helpers of the Python tests and benchmarks: free ports and
length-prefixed TCP messages (a fixed-width field of ASCII digits, then the
UTF-8 bytes)."""
import socket


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def tcp_frame(text, width):
    data = text.encode("utf-8")
    return str(len(data)).zfill(width).encode() + data


def read_tcp_frame(sock, width):
    def exactly(n):
        data = b""
        while len(data) < n:
            chunk = sock.recv(n - len(data))
            if not chunk:
                raise AssertionError("TCP peer closed")
            data += chunk
        return data
    return exactly(int(exactly(width))).decode("utf-8")
