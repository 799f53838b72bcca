// Shared pieces of the server core tests (beside those of tests/support): block
// field reading, a line-delimited session that counts bytes, the test clock and
// a server instance of either library.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "nerlo/platform.h"
#include "platform/runtime/npx.h"
#include "server_core/base_session.h"
#include "server_core/control_object.h"
#include "server_core/listener.h"
#include "tcp_server/tcp_control.h"
#include "tests/support/host_window.h"
#include "tests/support/log_reading.h"
#include "tests/support/loopback.h"
#include "tests/support/pump.h"
#include "tests/support/temp_dir.h"
#include "websocket_server/websocket_control.h"

namespace nerlo::test {

// Pumps what is ready now, a few rounds.
void PumpBriefly();

// Reads little-endian fields of a received block.
uint32_t ReadU32(const std::vector<unsigned char>& block, size_t offset);
int32_t ReadI32(const std::vector<unsigned char>& block, size_t offset);
uint64_t ReadU64(const std::vector<unsigned char>& block, size_t offset);
// The NUL-terminated UTF-16 text of a field, as UTF-8.
std::string ReadText(const std::vector<unsigned char>& block, size_t offset, size_t units);
// True when every byte of the field after its text's terminator is zero.
bool TailIsZero(const std::vector<unsigned char>& block, size_t offset, size_t units);

// A blocking client on loopback; a refused connect is for the test to check (Connected()).
class Client : public LoopbackClient {
  public:
    // Connects from an ephemeral port (or localPort on 127.0.0.1, with address reuse) to host:port.
    explicit Client(uint32_t port, const char* host = "127.0.0.1", uint32_t localPort = 0)
        : LoopbackClient(port, {.host = host, .localPort = localPort, .expectConnected = false}) {}
};

// The session of the tests: counts the bytes it receives and hands every line
// (up to '\n', which is not part of the message) to the control object.
class CountingSession : public CNTcpCltSocket {
  public:
    explicit CountingSession(CNTcpSvrSocket& listener) : CNTcpCltSocket(listener.Log()) {}
    void OnReceive(int nErrorCode) override;
    int32_t SendData(const char16_t* pSendData) override;
    size_t receivedBytes() const { return receivedBytes_; }
    int releaseCalls() const { return releaseCalls_; }
    // Lets a test stamp the close time, as a session closed at that tick.
    void SetClosedTick(uint32_t tick) { m_dwClosedTick = tick; }

  protected:
    void ReleaseProtocolBuffers() override { ++releaseCalls_; }

  private:
    size_t receivedBytes_ = 0;
    int releaseCalls_ = 0;
    std::string line_;
};

// Resets the test clocks of the platform when it goes out of scope.
class TestClock {
  public:
    TestClock() = default;
    ~TestClock();
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;
    void SetLocalTime(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute = 0,
                      uint16_t second = 0, uint16_t ms = 0);
    // Makes npx_GetTickCount() read about `tick` now.
    void SetTickNear(uint32_t tick);
};

enum class Library { WebSocket, Tcp };
const char* LibraryName(Library library);
// The library's name in test output (and, through PrintToStringParamName, in test names).
void PrintTo(Library library, std::ostream* os);

// One initialised (not started) server of either library with its own host
// window, port and log folder; the sessions are CountingSessions unless the
// options ask for the library's own.
struct TestServerOptions {
    std::u16string name = u"TestSvr";
    bool withWindow = true;
    const char16_t* logLevel = u"DEBUG";
    int16_t logFlag = 1;
    int16_t utf8Flag = 1;
    int32_t sendTimeout = 3000;
    // The library's own sessions (WebSocket or length-prefixed) instead of CountingSessions.
    bool protocolSessions = false;
};

class TestServer {
  public:
    explicit TestServer(Library library, const TestServerOptions& options = {});
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    Library library() const { return library_; }
    CNerloSvrCtrl& svr() { return *svr_; }
    CNTcpSvrSocket& listener() { return *svr_->ServerSocket(); }
    HostWindow& host() { return host_; }
    uint32_t port() const { return port_; }
    int16_t initResult() const { return initResult_; }
    const std::string& logDir() const { return dir_.Path(); }
    std::vector<std::string> Log() const { return LogLinesIn(dir_.Path()); }
    // Deletes the control object (as Destroy does); the log stays readable.
    void Destroy() { svr_.reset(); }

    // Connects a client and pumps until the server took the connection.
    std::unique_ptr<Client> Connect(const char* host = "127.0.0.1", uint32_t localPort = 0);
    // The session of a client of this server (found by address and port).
    CountingSession* SessionOf(const Client& client);
    // Session blocks (offsets of server_events.h) of one message number, in order.
    std::vector<std::vector<unsigned char>> Blocks(uint32_t message) const;

  private:
    Library library_;
    TempDir dir_;
    HostWindow host_;
    uint32_t port_;
    int16_t initResult_ = -1;
    std::shared_ptr<int> sessionsMade_ = std::make_shared<int>(0);
    std::unique_ptr<CNerloSvrCtrl> svr_;
};

}  // namespace nerlo::test
