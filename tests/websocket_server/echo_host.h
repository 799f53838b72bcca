// What the WebSocket plug-in tests run against (on the pieces of tests/support):
// a server instance on a free port whose host, the shared TestHost, fetches
// every message and echoes it (or obeys it, for "cmd:" messages), raw loopback
// clients, and the instance's log as text.
#pragma once

#include <sys/socket.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nerlo/platform.h"
#include "nerlo/websocket_server.h"
#include "tests/support/child_process.h"
#include "tests/support/log_reading.h"
#include "tests/support/loopback.h"
#include "tests/support/pump.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

namespace nerlo::test {

class EchoHost {
  public:
    // echo: text messages go back to their session; "cmd:" texts are obeyed.
    explicit EchoHost(bool echo = true) : echo_(echo) {}
    ~EchoHost() {
        if (server_) nws_Destroy(server_);
    }
    EchoHost(const EchoHost&) = delete;
    EchoHost& operator=(const EchoHost&) = delete;

    // A started instance logging into a private folder.
    void Start(int32_t nSendTimeout = 5000, const char16_t* name = u"TestSvr", const char16_t* level = u"DEBUG") {
        port_ = static_cast<int32_t>(FreePort());
        const std::u16string dir = logs_.Path16();
        server_ = nws_InitNerloWebSockSvr(name, Window(), port_, nSendTimeout, 1, dir.c_str(), u"ws", level, 0);
        ASSERT_NE(server_, nullptr);
        ASSERT_EQ(nws_StartNerloWebSockSvr(server_, 0), 0);
    }

    void* Server() const { return server_; }
    // The instance was destroyed by the test itself.
    void Forget() { server_ = nullptr; }
    int32_t Port() const { return port_; }
    NP_HWND Window() const { return host_.Window(); }

    const std::vector<HostEvent>& Events() const { return host_.Events(); }
    size_t Count(uint32_t msg) const { return host_.Count(msg); }
    const HostEvent* Last(uint32_t msg) const { return host_.Last(msg); }

    // Everything the instance logged so far, as UTF-8.
    std::string LogText() const { return LogTextIn(logs_.Path()); }
    bool LogHas(const std::string& line) const { return LogText().find(line) != std::string::npos; }
    // Milliseconds of the day stamped on the first log line containing text; -1 when none.
    int64_t LogTimeOf(const std::string& text) const { return LineTimeMs(FindLine(LogText(), text)); }

    std::function<void(const HostEvent&)> onData;  // replaces the echo when set

  private:
    // The host's reaction: fetch the message, then echo or obey it.
    void React(HostEvent& event) {
        if (event.message != WM_NWS_RECV_DATA) return;
        NP_BSTR text = nws_GetData(server_, event.dataKey.c_str());
        event.text.assign(text, np_SysStringLen(text));
        np_SysFreeString(text);
        if (onData) {
            onData(event);
        } else if (echo_) {
            Obey(event);
        }
    }

    void Obey(const HostEvent& event) {
        if (event.text == u"cmd:ping") {
            nws_SendPingByKey(server_, event.socketKey);
        } else if (event.text == u"cmd:close") {
            nws_CloseSession(server_, event.remoteIpAddr.c_str(), static_cast<int32_t>(event.remotePortNo));
        } else if (event.text == u"cmd:closekey1") {
            nws_CloseSessionByKey(server_, event.socketKey, 1);
        } else {
            nws_SendDataByKey(server_, event.socketKey, event.text.c_str());
        }
    }

    bool echo_;
    void* server_ = nullptr;
    int32_t port_ = 0;
    TempDir logs_;
    TestHost host_{[this](HostEvent& event) { React(event); }};
};

// A raw loopback client: bytes in, bytes out, no protocol of its own. Its reads
// pump the loop, the server being on this thread.
class RawClient : public LoopbackClient {
  public:
    explicit RawClient(int32_t port) : LoopbackClient(static_cast<uint32_t>(port)) {}

    // Pumps until at least n bytes arrived (or the peer closed); returns and removes n bytes.
    std::string Read(size_t n) {
        PumpUntil([&] { return Drain() || received_.size() >= n; });
        std::string out = received_.substr(0, n);
        received_.erase(0, out.size());
        return out;
    }
    // Pumps until the server closed the connection; true when it did.
    bool WaitForServerClose() {
        return PumpUntil([&] { return Drain(); });
    }
    // Pumps a little and tells what arrived meanwhile.
    std::string ReadWhatCame(int pumps = 20) {
        for (int i = 0; i < pumps; ++i) {
            np_PumpMessages(5);
            Drain();
        }
        std::string out;
        out.swap(received_);
        return out;
    }
    // Shrinks this side's receive buffer so a server's sends back up soon.
    void SetSmallReceiveBuffer() {
        int size = 4096;
        setsockopt(Fd(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }

  private:
    // Reads what is waiting; true once the peer has closed.
    bool Drain() {
        char buffer[65536];
        for (;;) {
            const ssize_t n = recv(Fd(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                received_.append(buffer, static_cast<size_t>(n));
                continue;
            }
            return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        }
    }

    std::string received_;
};

// The client's side of a handshake.
inline std::string UpgradeRequest(const std::string& extraHeaders = "") {
    return "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
           extraHeaders + "\r\n";
}
inline constexpr size_t kUpgradeResponseSize = 129;

}  // namespace nerlo::test
