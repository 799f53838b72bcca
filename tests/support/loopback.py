"""Loopback helpers of the Python tests and benchmarks: free ports, the
addresses a port listens on, and length-prefixed TCP messages (a fixed-width
field of ASCII digits, then the UTF-8 bytes)."""
import random
import socket

# Ports handed out lie below the system's ephemeral range (32768 and up here):
# one from that range could be taken by any other test's outgoing connection
# before the server under test binds it.
_LOWEST, _BELOW_EPHEMERAL = 20000, 32768


def free_port():
    while True:
        port = random.randrange(_LOWEST, _BELOW_EPHEMERAL)
        with socket.socket() as s:
            try:
                s.bind(("0.0.0.0", port))
            except OSError:
                continue
            return port


def listening_addresses(port):
    """The local addresses of the listening TCP sockets on this port (from /proc/net/tcp)."""
    found = []
    with open("/proc/net/tcp") as table:
        for line in table.readlines()[1:]:
            fields = line.split()
            address, hex_port = fields[1].split(":")
            if int(hex_port, 16) == port and fields[3] == "0A":  # 0A: LISTEN
                found.append(socket.inet_ntoa(bytes.fromhex(address)[::-1]))
    return found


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
