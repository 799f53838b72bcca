"""What every client of the matrix sends, and how it reports: one line per
case on stdout, "CASE ok", "CASE ok: what happened" (a described behaviour the
client meets, shown in the table), "CASE n/a: why" or "CASE fail: what"."""
import sys

ECHO_TEXTS = [("ascii", "Hello, echo!"), ("korean", "안녕하세요, 세계"), ("emoji", "😀 🎉 👩‍💻")]
LARGE_TEXT = "0123456789abcdef" * (1 << 16)  # 1 MiB
CLOSE_CODE, CLOSE_REASON = 4000, "bye now"
CASES = ["connect", "ascii", "korean", "emoji", "1mib", "ping", "close", "server-close", "binary", "subprotocol"]

# Binary frames are dropped: the client sends BINARY, then AFTER_BINARY, and
# the first message back must be AFTER_BINARY.
BINARY, AFTER_BINARY = b"\x01\x02\x03", "after binary"
DROPPED = "dropped, no answer"
# No subprotocol is ever chosen: a connection that asks for SUBPROTOCOL either
# fails on the client's side or opens without one.
SUBPROTOCOL = "chat"
CLIENT_FAILS, OPENS_WITHOUT = "the client fails the connection", "opens, none chosen"


# The line after which the runner stops the server: the host closes the
# connection (TCP, no close frame, as nws_CloseSessionByKey and a stopping host do).
SERVER_CLOSE_WAITING = "server-close waiting"


class Report:
    def waiting_for_server_close(self):
        print(SERVER_CLOSE_WAITING, flush=True)

    def done(self, case, what=""):
        print(case, "ok: " + what if what else "ok", flush=True)

    def check(self, case, passed, detail="", what=""):
        if passed:
            self.done(case, what)
        else:
            print(case, "fail: " + (detail or "wrong answer"), flush=True)

    def not_available(self, case, why):
        print(case, "n/a:", why, flush=True)


if __name__ == "__main__":
    sys.exit("a module of client_matrix.py")
