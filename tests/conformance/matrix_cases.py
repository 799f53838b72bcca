"""What every client of the matrix sends, and how it reports: one line per
case on stdout, "CASE ok", "CASE n/a: why" or "CASE fail: what"."""
import sys

ECHO_TEXTS = [("ascii", "Hello, echo!"), ("korean", "안녕하세요, 세계"), ("emoji", "😀 🎉 👩‍💻")]
LARGE_TEXT = "0123456789abcdef" * (1 << 16)  # 1 MiB
CLOSE_CODE, CLOSE_REASON = 4000, "bye now"
CASES = ["connect", "ascii", "korean", "emoji", "1mib", "ping", "close", "server-close"]


# The line after which the runner stops the server: the host closes the
# connection (TCP, no close frame, as nws_CloseSessionByKey and a stopping host do).
SERVER_CLOSE_WAITING = "server-close waiting"


class Report:
    def waiting_for_server_close(self):
        print(SERVER_CLOSE_WAITING, flush=True)

    def done(self, case):
        print(case, "ok", flush=True)

    def check(self, case, passed, detail=""):
        print(case, "ok" if passed else "fail: " + (detail or "wrong answer"), flush=True)

    def not_available(self, case, why):
        print(case, "n/a:", why, flush=True)


if __name__ == "__main__":
    sys.exit("a module of client_matrix.py")
