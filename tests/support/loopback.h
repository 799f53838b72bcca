// Loopback sockets of the tests and benchmarks: a free port for a server to
// listen on, a plain listening socket, and a blocking IPv4 client.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace nerlo::test {

// 127.0.0.1 at port.
sockaddr_in Loopback(uint32_t port);

// A TCP port free on every address of this machine at the time of the call,
// below the ephemeral range.
uint32_t FreePort();

// A blocking socket listening on 127.0.0.1 at a port of the system's choice
// (returned in port); -1 when that failed. The caller closes it.
int ListenOnLoopback(uint32_t& port);

// A blocking socket connected to 127.0.0.1 at port, or -1. The caller closes it.
int ConnectLoopback(uint32_t port);

struct ClientOptions {
    const char* host = "127.0.0.1";
    // 0: an ephemeral port; else this port on 127.0.0.1, with address reuse.
    uint32_t localPort = 0;
    // SO_RCVBUF before connecting when above 0.
    int receiveBuffer = 0;
    bool noDelay = false;
    // Reads give up after this many seconds; 0: they wait for data or the end.
    int receiveTimeoutSeconds = 0;
    // A failed connect fails the test (off for tests that expect the refusal).
    bool expectConnected = true;
};

// A blocking IPv4 client; closed when it goes out of scope.
class LoopbackClient {
  public:
    explicit LoopbackClient(uint32_t port, const ClientOptions& options = {});
    ~LoopbackClient();
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    bool Connected() const { return connected_; }
    // This side's port, as the connect left it.
    uint32_t LocalPort() const { return localPort_; }
    int Fd() const { return fd_; }

    // Sends all bytes (a short send fails the test).
    void Send(const std::string& bytes);
    // Exactly n bytes, or fewer when the stream ended or a read timed out.
    std::string Read(size_t n);
    // What arrives until the peer closes.
    std::string ReadUntilClosed();
    // True when the next read gives the end of the stream.
    bool SeesEndOfStream();
    void Close();
    // Closes with a reset instead of the orderly end, so the peer sees a broken connection.
    void Reset();

  private:
    int fd_ = -1;
    bool connected_ = false;
    uint32_t localPort_ = 0;
};

}  // namespace nerlo::test
