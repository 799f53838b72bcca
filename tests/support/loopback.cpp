/*
 * Wraps blocking IPv4 sockets for tests: probing for a free port, listening, connecting, and a
 * client that owns its descriptor. LoopbackClient does all its setup in the constructor, in the
 * order socket options, optional bind, connect, reading the local port. After that its methods
 * work on the one descriptor until Close or Reset gives it up.
 */
#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include <gtest/gtest.h>

namespace nerlo::test {
namespace {

uint32_t PortOf(int fd) {
    // The structure starts zeroed, so port 0 comes back if the name cannot be read.
    sockaddr_in name{};
    socklen_t length = sizeof name;
    getsockname(fd, reinterpret_cast<sockaddr*>(&name), &length);
    return ntohs(name.sin_port);
}

}  // namespace

sockaddr_in Loopback(uint32_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

uint32_t FreePort() {
    // Below the system's ephemeral range (32768 and up here): a port from that
    // range could be taken by another test's outgoing connection before the
    // server under test binds it.
    constexpr uint32_t kLowest = 20000;
    constexpr uint32_t kBelowEphemeral = 32768;
    // Seeded once per thread; later calls on that thread continue the sequence instead of starting
    // over.
    thread_local std::mt19937 draw{std::random_device{}()};
    std::uniform_int_distribution<uint32_t> ports(kLowest, kBelowEphemeral - 1);
    for (;;) {
        const uint32_t port = ports(draw);
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        // Binding to every address makes the probe fail when the port is taken on any single one,
        // not just on loopback.
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        if (bound) return port;
    }
}

int ListenOnLoopback(uint32_t& port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 lets the system choose; the chosen port can be read back once the bind succeeded.
    sockaddr_in address = Loopback(0);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0) {
        close(fd);
        return -1;
    }
    port = PortOf(fd);
    return fd;
}

int ConnectLoopback(uint32_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = Loopback(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

LoopbackClient::LoopbackClient(uint32_t port, const ClientOptions& options) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    // Set before connecting because TCP agrees on window scaling during the handshake, and the
    // buffer size influences it.
    if (options.receiveBuffer > 0) {
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &options.receiveBuffer, sizeof options.receiveBuffer);
    }
    if (options.noDelay) {
        int on = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    if (options.receiveTimeoutSeconds > 0) {
        timeval wait{options.receiveTimeoutSeconds, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    bool bound = true;
    if (options.localPort != 0) {
        int on = 1;
        // Must precede the bind: it lets a fixed port be used again while an earlier connection
        // from it is still in TIME_WAIT.
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in local = Loopback(options.localPort);
        bound = bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    }
    // When the bind failed, no connect is tried and connected_ stays false; the message below then
    // shows the bind's error.
    if (bound) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, options.host, &address.sin_addr);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    if (options.expectConnected) {
        EXPECT_TRUE(connected_) << "connect to port " << port << ": " << std::strerror(errno);
    }
    // Read only after connecting, since without a fixed port the system assigns one during the
    // connect.
    localPort_ = PortOf(fd_);
}

LoopbackClient::~LoopbackClient() {
    Close();
}

void LoopbackClient::Send(const std::string& bytes) {
    // MSG_NOSIGNAL turns a send to a closed peer into an error return; otherwise SIGPIPE would end
    // the whole test program.
    ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

std::string LoopbackClient::Read(size_t n) {
    std::string out(n, '\0');
    size_t got = 0;
    // One recv may give only part of the data. Asked for 10 bytes, with 4 and then 3 arriving
    // before the end, the loop returns 7.
    while (got < n) {
        const ssize_t r = recv(fd_, out.data() + got, n - got, 0);
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    out.resize(got);
    return out;
}

std::string LoopbackClient::ReadUntilClosed() {
    std::string data;
    char buffer[4096];
    ssize_t n;
    while ((n = recv(fd_, buffer, sizeof buffer, 0)) > 0) data.append(buffer, static_cast<size_t>(n));
    return data;
}

bool LoopbackClient::SeesEndOfStream() {
    char byte = 0;
    // Only an orderly close gives 0; a timeout or a reset gives -1 and so false. A waiting byte
    // also gives false and is consumed.
    return recv(fd_, &byte, 1, 0) == 0;
}

void LoopbackClient::Close() {
    if (fd_ >= 0) close(fd_);
    // Marks the descriptor as gone, so the destructor after an explicit Close does not close a
    // number the system may have reused.
    fd_ = -1;
}

void LoopbackClient::Reset() {
    // Lingering switched on with zero seconds makes close discard unsent data and send a reset.
    linger hard{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    Close();
}

}  // namespace nerlo::test
