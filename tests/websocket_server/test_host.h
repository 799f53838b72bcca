// A test host for the plug-in (on the pieces of tests/support): a host window
// on this thread's loop that decodes every event block, a server instance on a
// free port whose text messages the host echoes (or obeys, for "cmd:" messages),
// raw loopback clients, child-process clients, and the instance's log as text.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nerlo/platform.h"
#include "nerlo/websocket_server.h"
#include "tests/support/host_window.h"
#include "tests/support/log_reading.h"
#include "tests/support/loopback.h"
#include "tests/support/pump.h"
#include "tests/support/temp_dir.h"

namespace nerlo::testing {

struct HostEvent {
    uint32_t msg = 0;
    uint64_t key = 0;
    std::u16string ip;
    uint32_t port = 0;
    int32_t count = 0;    // session count (connected/closed) or data length (data)
    std::u16string text;  // data events: what nws_GetData returned
};

using test::FreePort;
using test::LoopbackClient;

// Pumps the loop until done() or a safety limit for a hung peer (not a timing
// assertion): long here, real clients and browsers start up slowly.
inline bool PumpUntil(const std::function<bool()>& done, int limitMs = 20000) {
    return test::PumpUntil(done, std::chrono::milliseconds(limitMs));
}

class TestHost {
  public:
    // echo: text messages go back to their session; "cmd:" texts are obeyed.
    explicit TestHost(bool echo = true) : m_echo(echo) {}
    ~TestHost() {
        if (m_server) nws_Destroy(m_server);
    }
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    // A started instance logging into a private folder.
    void Start(int32_t nSendTimeout = 5000, const char16_t* name = u"TestSvr", const char16_t* level = u"DEBUG") {
        port_ = static_cast<int32_t>(FreePort());
        const std::u16string dir = m_logs.Path16();
        m_server = nws_InitNerloWebSockSvr(name, Window(), port_, nSendTimeout, 1, dir.c_str(), u"ws", level, 0);
        ASSERT_NE(m_server, nullptr);
        ASSERT_EQ(nws_StartNerloWebSockSvr(m_server, 0), 0);
    }

    void* Server() const { return m_server; }
    int32_t Port() const { return port_; }
    NP_HWND Window() const { return m_window.hwnd(); }

    size_t Count(uint32_t msg) const {
        size_t n = 0;
        for (const HostEvent& e : events) n += e.msg == msg;
        return n;
    }
    const HostEvent* Last(uint32_t msg) const {
        for (auto it = events.rbegin(); it != events.rend(); ++it) {
            if (it->msg == msg) return &*it;
        }
        return nullptr;
    }

    // Everything the instance logged so far, as UTF-8.
    std::string LogText() const { return test::LogTextIn(m_logs.Path()); }
    bool LogHas(const std::string& line) const { return LogText().find(line) != std::string::npos; }
    // Milliseconds of the day stamped on the first log line containing text; -1 when none.
    int64_t LogTimeOf(const std::string& text) const { return test::LineTimeMs(test::FindLine(LogText(), text)); }

    std::vector<HostEvent> events;
    std::function<void(const HostEvent&)> onData;  // replaces the echo when set

  private:
    void Handle(const test::HostMessage& received) {
        HostEvent event;
        event.msg = received.message;
        if (received.message == WM_NWS_RECV_DATA) {
            const auto data = test::BlockAs<RecvDataEventBlock>(received);
            event.key = data.nSocketKey;
            event.ip = data.szRemoteIpAddr;
            event.port = data.nRemotePortNo;
            event.count = data.nDataLength;
            NP_BSTR text = nws_GetData(m_server, data.szDataKey);
            event.text.assign(text, np_SysStringLen(text));
            np_SysFreeString(text);
        } else {
            const auto session = test::BlockAs<SessionEventBlock>(received);
            event.key = session.nSocketKey;
            event.ip = session.szRemoteIpAddr;
            event.port = session.nRemotePortNo;
            event.count = session.nSessionCount;
        }
        events.push_back(event);
        if (received.message != WM_NWS_RECV_DATA) return;
        if (onData) {
            onData(event);
        } else if (m_echo) {
            Obey(event);
        }
    }

    void Obey(const HostEvent& event) {
        if (event.text == u"cmd:ping") {
            nws_SendPingByKey(m_server, event.key);
        } else if (event.text == u"cmd:close") {
            nws_CloseSession(m_server, event.ip.c_str(), static_cast<int32_t>(event.port));
        } else if (event.text == u"cmd:closekey1") {
            nws_CloseSessionByKey(m_server, event.key, 1);
        } else {
            nws_SendDataByKey(m_server, event.key, event.text.c_str());
        }
    }

    bool m_echo;
    void* m_server = nullptr;
    int32_t port_ = 0;
    test::TempDir m_logs;
    test::HostWindow m_window{[this](const test::HostMessage& received) { Handle(received); }};
};

// A raw loopback client: bytes in, bytes out, no protocol of its own. Its reads
// pump the loop, the server being on this thread.
class RawClient : public LoopbackClient {
  public:
    explicit RawClient(int32_t port) : LoopbackClient(static_cast<uint32_t>(port)) {}

    // Pumps until at least n bytes arrived (or the peer closed); returns and removes n bytes.
    std::string Read(size_t n) {
        PumpUntil([&] { return Drain() || m_received.size() >= n; });
        std::string out = m_received.substr(0, n);
        m_received.erase(0, out.size());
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
        out.swap(m_received);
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
                m_received.append(buffer, static_cast<size_t>(n));
                continue;
            }
            return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        }
    }

    std::string m_received;
};

// A client program run beside the loop; its output is collected while the
// test pumps. The destructor kills it if it is still running.
class ChildProcess {
  public:
    explicit ChildProcess(const std::vector<std::string>& argv) {
        int pipeFds[2];
        if (pipe(pipeFds) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(pipeFds[1], STDOUT_FILENO);
            dup2(pipeFds[1], STDERR_FILENO);
            close(pipeFds[0]);
            close(pipeFds[1]);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        close(pipeFds[1]);
        m_out = pipeFds[0];
        fcntl(m_out, F_SETFL, O_NONBLOCK);
    }
    ~ChildProcess() {
        if (m_pid > 0 && !m_exited) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &m_status, 0);
        }
        if (m_out >= 0) close(m_out);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Collects output; true once the program exited and its output ended.
    bool Poll() {
        char buffer[4096];
        ssize_t n;
        while ((n = read(m_out, buffer, sizeof buffer)) > 0) m_output.append(buffer, static_cast<size_t>(n));
        if (!m_exited && m_pid > 0) m_exited = waitpid(m_pid, &m_status, WNOHANG) == m_pid;
        return m_exited && n == 0;
    }
    int ExitCode() const { return m_exited && WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1; }
    const std::string& Output() const { return m_output; }

  private:
    pid_t m_pid = -1;
    int m_out = -1;
    int m_status = 0;
    bool m_exited = false;
    std::string m_output;
};

struct ChildResult {
    int exitCode = -1;
    std::string output;
};

// Runs a client program to its end while pumping the loop.
inline ChildResult RunClientWhilePumping(const std::vector<std::string>& argv) {
    ChildProcess child(argv);
    PumpUntil([&] { return child.Poll(); }, 60000);
    return {child.ExitCode(), child.Output()};
}

// The client's side of a handshake.
inline std::string UpgradeRequest(const std::string& extraHeaders = "") {
    return "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
           extraHeaders + "\r\n";
}
inline constexpr size_t kUpgradeResponseSize = 129;

}  // namespace nerlo::testing
