// bench_echo_baseline: the speed reference of the benchmarks, an echo server
// written for speed alone. One thread, one level-triggered epoll loop, large
// receives, every complete message answered from the same pass, one send per
// pass. Speaks WebSocket (--ws) or the length-prefixed TCP messages (--tcp).
//   bench_echo_baseline --ws PORT | --tcp PORT [--width N]
// Port 0 takes a free port; the ready line names the port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "bench/baseline/byte_buffer.h"
#include "bench/baseline/echo_framing.h"

namespace nerlo::bench {
namespace {

// Each receive asks for at least this much free space, so one recv can take many small messages
// and their replies share one send.
constexpr size_t kReceiveRoom = 256 * 1024;

// port stays at -1 until --ws or --tcp sets it, and main refuses a negative port.
struct Options {
    bool webSocket = true;
    int port = -1;
    size_t width = 4;
};

// State of one client, owned by sessions_. in holds received bytes the framing code has not
// consumed yet, out the replies the kernel has not taken yet.
struct Session {
    int fd = -1;
    bool upgraded = false;
    // Mirrors whether EPOLLOUT is in the epoll mask, so that Watch can skip an epoll_ctl call that
    // would change nothing.
    bool watchingWritable = false;
    bool closing = false;  // close once the queued replies are out
    size_t need = 0;       // bytes of the message being received, when known
    ByteBuffer in;
    ByteBuffer out;
};

// Listen has to succeed before Run, since it creates the two descriptors the loop works on. One
// thread touches the sessions, so they need no lock.
class EchoServer {
  public:
    explicit EchoServer(const Options& options) : options_(options) {}

    // Returns the port in use, or -1 when bind or listen fails. A failed socket call leaves
    // listener_ at -1, which bind rejects, so it ends in the same return.
    int Listen() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(options_.port));
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, SOMAXCONN) != 0)
            return -1;
        // With port 0 the kernel picks the port during bind, so the real number has to be read
        // back from the socket.
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = listener_;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_, &event);
        return ntohs(address.sin_port);
    }

    void Run() {
        epoll_event events[512];
        while (true) {
            const int n = epoll_wait(epoll_, events, 512, -1);
            if (n < 0 && errno == EINTR) continue;
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                if (fd == listener_) {
                    AcceptAll();
                    continue;
                }
                // Refers to the table slot rather than to the session: Flush may end the session
                // and reset the slot, and the second test then sees null and skips Receive.
                const std::unique_ptr<Session>& session = sessions_[static_cast<size_t>(fd)];
                if (session && (events[i].events & EPOLLOUT)) Flush(*session);
                if (session && (events[i].events & (EPOLLIN | EPOLLERR | EPOLLHUP))) Receive(*session);
            }
        }
    }

  private:
    void AcceptAll() {
        while (true) {
            // The listener does not block, so the loop takes the waiting connections one after
            // another until accept4 fails, normally because the queue is empty.
            const int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) return;
            const int one = 1;
            // Replies leave at once instead of being held back to be merged with later ones.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.fd = fd;
            if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) {
                close(fd);
                continue;
            }
            // The descriptor is the index, so descriptor 9 needs a table of 10 slots.
            if (sessions_.size() <= static_cast<size_t>(fd)) sessions_.resize(static_cast<size_t>(fd) + 1);
            sessions_[static_cast<size_t>(fd)] = std::make_unique<Session>();
            sessions_[static_cast<size_t>(fd)]->fd = fd;
        }
    }

    void Receive(Session& session) {
        // A known large message gets its whole remainder as free space: with need 1,000,000 and
        // 300,000 bytes held, 700,000 are reserved. A need of 0 or a small remainder falls back to
        // kReceiveRoom.
        const size_t room = session.need > session.in.Size() ? session.need - session.in.Size() : 0;
        uint8_t* to = session.in.Reserve(room > kReceiveRoom ? room : kReceiveRoom);
        const ssize_t n = recv(session.fd, to, session.in.Room(), 0);
        // Nothing was read, and level-triggered epoll reports the socket again when data is there.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        if (n <= 0) return Close(session);
        session.in.Commit(static_cast<size_t>(n));
        const EchoProgress progress = options_.webSocket ? EchoWebSocket(session.in, session.out, session.upgraded)
                                                         : EchoLengthPrefixed(session.in, session.out, options_.width);
        session.need = progress.need;
        // The close waits for Flush, so that replies already queued, such as an echoed close
        // frame, go out first.
        if (progress.result == EchoResult::kClose) session.closing = true;
        // Has to stay the last step, because Flush may destroy the session.
        Flush(session);
    }

    void Flush(Session& session) {
        while (!session.out.Empty()) {
            const ssize_t n = send(session.fd, session.out.Data(), session.out.Size(), MSG_NOSIGNAL);
            if (n < 0) {
                // The kernel's send buffer is full. The rest stays in out, and the next EPOLLOUT
                // brings Run back here.
                if (errno == EAGAIN || errno == EWOULDBLOCK) return Watch(session, true);
                return Close(session);
            }
            session.out.Consume(static_cast<size_t>(n));
        }
        // An idle socket is nearly always writable, so leaving EPOLLOUT set would wake the loop
        // without pause. This also has to come before Close, which frees the session.
        Watch(session, false);
        if (session.closing) Close(session);
    }

    void Watch(Session& session, bool writable) {
        if (session.watchingWritable == writable) return;
        epoll_event event{};
        event.events = EPOLLIN | (writable ? EPOLLOUT : 0u);
        event.data.fd = session.fd;
        epoll_ctl(epoll_, EPOLL_CTL_MOD, session.fd, &event);
        session.watchingWritable = writable;
    }

    // Ends the session; the caller must not touch it afterwards.
    void Close(Session& session) {
        // Copied first, because the reset below frees the session that holds it.
        const int fd = session.fd;
        close(fd);
        sessions_[static_cast<size_t>(fd)].reset();
    }

    Options options_;
    int listener_ = -1;
    int epoll_ = -1;
    std::vector<std::unique_ptr<Session>> sessions_;  // by descriptor
};

Options Parse(int argc, char** argv) {
    Options options;
    // Takes the arguments as pairs of word and value. An unknown word or a width outside 1 to 31
    // sets the port to -1, which leads main to the usage text.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string_view word = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (word == "--ws" || word == "--tcp") {
            options.webSocket = word == "--ws";
            options.port = value;
        } else if (word == "--width" && value >= 1 && value <= 31) {
            options.width = static_cast<size_t>(value);
        } else {
            options.port = -1;
            break;
        }
    }
    return options;
}

}  // namespace
}  // namespace nerlo::bench

int main(int argc, char** argv) {
    const nerlo::bench::Options options = nerlo::bench::Parse(argc, argv);
    // argc counts the program name, so complete pairs make it odd. An even count, as 4 for "--ws
    // 9000 --width", means a last word without its value, which the loop in Parse does not look
    // at.
    if (options.port < 0 || options.port > 65535 || argc % 2 == 0) {
        std::fputs("usage: bench_echo_baseline --ws PORT | --tcp PORT [--width N]\n", stderr);
        return 64;
    }
    std::signal(SIGPIPE, SIG_IGN);
    nerlo::bench::EchoServer server(options);
    const int port = server.Listen();
    if (port < 0) {
        std::perror("bench_echo_baseline: listen");
        return 1;
    }
    std::printf("bench_echo_baseline: %s echo listening on port %d\n", options.webSocket ? "WebSocket" : "TCP", port);
    // Output to a pipe is buffered and Run does not return, so without the flush a waiting script
    // would not see the ready line.
    std::fflush(stdout);
    server.Run();
}
