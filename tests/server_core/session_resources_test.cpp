// What the listener and its sessions hold on to: a burst of connections waits
// in the listen queue until the loop accepts it, and a closed session keeps
// nothing of size while it waits for the sweep (both libraries' own sessions).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "nerlo/server_events.h"
#include "tests/server_core/test_support.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's count (GCC ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace nerlo {
namespace {

using test::Library;
using test::TestServer;

// Heap bytes in use by the process, from whichever allocator this build runs on.
size_t HeapBytesInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// A non-blocking connect to 127.0.0.1:port; the descriptor is closed by the owner.
int StartConnect(uint32_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const sockaddr_in address = test::Loopback(port);
    (void)connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);  // completes, or not, later
    return fd;
}

// Waits up to timeoutMs for the connects to finish; returns how many succeeded.
size_t ConnectedWithin(const std::vector<int>& fds, int timeoutMs) {
    std::vector<pollfd> waiting;
    for (int fd : fds) waiting.push_back({fd, POLLOUT, 0});
    size_t connected = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!waiting.empty() && std::chrono::steady_clock::now() < deadline) {
        poll(waiting.data(), waiting.size(), 50);
        std::vector<pollfd> still;
        for (const pollfd& entry : waiting) {
            if (entry.revents == 0) {
                still.push_back({entry.fd, POLLOUT, 0});
                continue;
            }
            int error = -1;
            socklen_t length = sizeof error;
            if (getsockopt(entry.fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) ++connected;
        }
        waiting.swap(still);
    }
    return connected;
}

class SessionResources : public ::testing::TestWithParam<Library> {};

INSTANTIATE_TEST_SUITE_P(Libraries, SessionResources, ::testing::Values(Library::WebSocket, Library::Tcp),
                         ::testing::PrintToStringParamName());

TEST_P(SessionResources, ABurstOfConnectionsWaitsInTheListenQueue) {
    TestServer s(GetParam(), {.logLevel = u"ERROR"});
    ASSERT_EQ(s.svr().Start(0), 0);
    // Nothing is accepted while the loop does not run: the kernel queues the
    // connections up to the listen backlog and drops the SYNs beyond it.
    constexpr size_t kBurst = 200;
    std::vector<int> fds;
    for (size_t i = 0; i < kBurst; ++i) fds.push_back(StartConnect(s.port()));
    EXPECT_EQ(ConnectedWithin(fds, 3000), kBurst);
    for (int fd : fds) close(fd);
}

// What a client sends before it closes: enough to leave a message half read.
std::string PartialMessage(Library library) {
    if (library == Library::Tcp) return "0100" + std::string(40, 't');
    // The upgrade request, then the first bytes of a masked text frame of 100 bytes.
    return "GET / HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"
           "\x81\xE4\x01\x02\x03\x04" +
           std::string(40, 'w');
}

TEST_P(SessionResources, AClosedSessionKeepsNothingOfSizeUntilTheSweep) {
    TestServer s(GetParam(), {.logLevel = u"ERROR", .protocolSessions = true});
    ASSERT_EQ(s.svr().Start(0), 0);
    const uint32_t closed = GetParam() == Library::WebSocket ? WM_NWS_SESSION_CLOSED : WM_NTS_SESSION_CLOSED;
    constexpr size_t kSessions = 100;
    // Clients that connect, leave a message half read and go away.
    auto round = [&] {
        const size_t registered = static_cast<size_t>(s.listener().CountRegisteredSessions());
        std::vector<std::unique_ptr<test::Client>> clients;
        for (size_t i = 1; i <= kSessions; ++i) {
            clients.push_back(std::make_unique<test::Client>(s.port()));
            clients.back()->Send(PartialMessage(GetParam()));
            ASSERT_TRUE(test::PumpUntil(
                [&] { return s.listener().CountRegisteredSessions() == static_cast<int32_t>(registered + i); }));
        }
        test::PumpBriefly();  // every session reads what its client sent
        clients.clear();
        ASSERT_TRUE(test::PumpUntil([&] { return s.Blocks(closed).size() == kSessions; }));
        s.host().Clear();
    };
    // A first round puts in place what the loop, the log and the thread keep for good.
    round();
    const size_t before = HeapBytesInUse();
    round();
    const size_t after = HeapBytesInUse();
    EXPECT_EQ(s.svr().GetSessionCount(), 0);
    EXPECT_EQ(s.listener().CountRegisteredSessions(), static_cast<int32_t>(2 * kSessions)) << "none swept yet";
    const size_t perSession = after > before ? (after - before) / kSessions : 0;
    EXPECT_LE(perSession, 1024u) << "bytes kept by each closed session";
}

}  // namespace
}  // namespace nerlo
