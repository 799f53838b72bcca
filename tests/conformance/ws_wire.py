"""A WebSocket client over a raw socket that writes exactly the bytes a case
asks for (any opcode, RSV bits, masking, length form, split points) and reads
the server's frames back as they came."""
import base64
import hashlib
import socket
import struct

GUARD = 10  # seconds before a server that neither answers nor closes fails the case (a hang guard)
GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
MASK = b"\x37\xfa\x21\x3d"


def upgrade_request(headers=None):
    """An upgrade request; headers (name -> value, None drops one) change the usual ones."""
    fields = {"Host": "127.0.0.1", "Upgrade": "websocket", "Connection": "Upgrade",
              "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==", "Sec-WebSocket-Version": "13"}
    fields.update(headers or {})
    lines = ["GET / HTTP/1.1"] + ["%s: %s" % (k, v) for k, v in fields.items() if v is not None]
    return ("\r\n".join(lines) + "\r\n\r\n").encode("ascii")


def accept_value(key):
    return base64.b64encode(hashlib.sha1(key.encode("ascii") + GUID).digest()).decode("ascii")


def frame(opcode, payload=b"", fin=True, rsv=0, masked=True, length_form=None):
    """One client frame. length_form: None for the shortest, or 16 / 64 to force one."""
    head = bytes([(0x80 if fin else 0) | (rsv << 4) | opcode])
    n = len(payload)
    bit = 0x80 if masked else 0
    if length_form == 64 or (length_form is None and n > 65535):
        head += bytes([bit | 127]) + struct.pack(">Q", n)
    elif length_form == 16 or (length_form is None and n > 125):
        head += bytes([bit | 126]) + struct.pack(">H", n)
    else:
        head += bytes([bit | n])
    if not masked:
        return head + payload
    return head + MASK + bytes(b ^ MASK[i % 4] for i, b in enumerate(payload))


def close_payload(code, reason=b""):
    return struct.pack(">H", code) + reason


class Connection:
    """One TCP connection to the server; reads pile up in self.pending."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=GUARD)
        self.pending = b""
        self.ended = False  # the server closed (or reset) the connection

    def send(self, data, chunk=None):
        if chunk is None:
            self.sock.sendall(data)
            return
        for i in range(0, len(data), chunk):
            self.sock.sendall(data[i:i + chunk])

    def _fill(self):
        try:
            data = self.sock.recv(1 << 20)
        except ConnectionResetError:
            data = b""
        if not data:
            self.ended = True
        self.pending += data

    def read_exactly(self, n):
        while len(self.pending) < n and not self.ended:
            self._fill()
        out, self.pending = self.pending[:n], self.pending[n:]
        return out

    def read_http_response(self):
        while b"\r\n\r\n" not in self.pending and not self.ended:
            self._fill()
        head, sep, rest = self.pending.partition(b"\r\n\r\n")
        self.pending = rest
        return head + sep

    def upgrade(self, headers=None):
        self.send(upgrade_request(headers))
        response = self.read_http_response()
        if not response.startswith(b"HTTP/1.1 101 "):
            raise AssertionError("no upgrade: %r" % response)
        return response

    def read_frame(self):
        """(fin, rsv, opcode, masked, payload) of the next server frame; None once the server has closed."""
        head = self.read_exactly(2)
        if len(head) < 2:
            return None
        n = head[1] & 0x7F
        if n == 126:
            n = struct.unpack(">H", self.read_exactly(2))[0]
        elif n == 127:
            n = struct.unpack(">Q", self.read_exactly(8))[0]
        key = self.read_exactly(4) if head[1] & 0x80 else None
        payload = self.read_exactly(n)
        if key:
            payload = bytes(b ^ key[i % 4] for i, b in enumerate(payload))
        return head[0] >> 7, (head[0] >> 4) & 7, head[0] & 0x0F, key is not None, payload

    def close(self):
        self.sock.close()
