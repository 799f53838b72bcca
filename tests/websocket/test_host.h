// A test host for the plug-in: a host window on this thread's loop that keeps
// every event block, a server instance on a free loopback port whose text
// messages the host echoes (or obeys, for "cmd:" messages), raw loopback
// clients, child-process clients, and the instance's log read back as text.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nerlo/platform.h"
#include "nerlo/websocket_server.h"
#include "text/utf.h"

namespace nerlo::testing {

struct HostEvent {
    uint32_t msg = 0;
    uint64_t key = 0;
    std::u16string ip;
    uint32_t port = 0;
    int32_t count = 0;    // session count (connected/closed) or data length (data)
    std::u16string text;  // data events: what nws_GetData returned
};

// Pumps the loop until done() or a safety limit for a hung peer (not a timing assertion).
inline bool PumpUntil(const std::function<bool()>& done, int limitMs = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        np_PumpMessages(10);
    }
    return true;
}

inline int32_t FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

class TestHost {
public:
    // echo: text messages go back to their session; "cmd:" texts are obeyed.
    explicit TestHost(bool echo = true) : m_echo(echo) {
        m_window = np_CreateWindow(&TestHost::WindowProc, this);
        m_logDir = std::filesystem::temp_directory_path() /
                   ("nerlo-ws-test-" + std::to_string(getpid()) + "-" + std::to_string(++s_instances));
        std::filesystem::remove_all(m_logDir);
    }
    ~TestHost() {
        if (m_server) nws_Destroy(m_server);
        np_DestroyWindow(m_window);
        std::filesystem::remove_all(m_logDir);
    }
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    // A started instance logging into a private folder.
    void Start(int32_t nSendTimeout = 5000, const char16_t* name = u"TestSvr", const char16_t* level = u"DEBUG") {
        m_port = FreeLoopbackPort();
        const std::u16string dir = Utf8ToUtf16(m_logDir.string());
        m_server = nws_InitNerloWebSockSvr(name, m_window, m_port, nSendTimeout, 1, dir.c_str(), u"ws", level, 0);
        ASSERT_NE(m_server, nullptr);
        ASSERT_EQ(nws_StartNerloWebSockSvr(m_server, 0), 0);
    }

    void* Server() const { return m_server; }
    int32_t Port() const { return m_port; }
    NP_HWND Window() const { return m_window; }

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
    std::string LogText() const {
        std::string text;
        if (!std::filesystem::exists(m_logDir)) return text;
        for (const auto& entry : std::filesystem::directory_iterator(m_logDir)) {
            std::ifstream file(entry.path(), std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            std::u16string units(bytes.size() / 2, u'\0');
            std::memcpy(units.data(), bytes.data(), units.size() * 2);
            text += Utf16ToUtf8(units);
        }
        return text;
    }
    bool LogHas(const std::string& line) const { return LogText().find(line) != std::string::npos; }
    // Milliseconds of the day stamped on the first log line containing text; -1 when none.
    // Lines read "YYYY/MM/DD=hh:mm:ss.mmm [LEVEL] text".
    int64_t LogTimeOf(const std::string& text) const {
        const std::string log = LogText();
        const size_t at = log.find(text);
        if (at == std::string::npos) return -1;
        const size_t lineStart = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
        const std::string stamp = log.substr(lineStart + 11, 12);  // hh:mm:ss.mmm
        return ((std::stoll(stamp.substr(0, 2)) * 60 + std::stoll(stamp.substr(3, 2))) * 60 +
                std::stoll(stamp.substr(6, 2))) *
                   1000 +
               std::stoll(stamp.substr(9, 3));
    }

    std::vector<HostEvent> events;
    std::function<void(const HostEvent&)> onData;  // replaces the echo when set

private:
    static void WindowProc(NP_HWND, uint32_t msg, uintptr_t, intptr_t lParam, void* context) {
        static_cast<TestHost*>(context)->Handle(msg, reinterpret_cast<void*>(lParam));
    }

    void Handle(uint32_t msg, void* block) {
        HostEvent event;
        event.msg = msg;
        if (msg == WM_NWS_RECV_DATA) {
            const auto* data = static_cast<const RecvDataEventBlock*>(block);
            event.key = data->nSocketKey;
            event.ip = data->szRemoteIpAddr;
            event.port = data->nRemotePortNo;
            event.count = data->nDataLength;
            NP_BSTR text = nws_GetData(m_server, data->szDataKey);
            event.text.assign(text, np_SysStringLen(text));
            np_SysFreeString(text);
        } else {
            const auto* session = static_cast<const SessionEventBlock*>(block);
            event.key = session->nSocketKey;
            event.ip = session->szRemoteIpAddr;
            event.port = session->nRemotePortNo;
            event.count = session->nSessionCount;
        }
        np_FreeBlock(block);
        events.push_back(event);
        if (msg != WM_NWS_RECV_DATA) return;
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

    static inline int s_instances = 0;
    bool m_echo;
    NP_HWND m_window = 0;
    void* m_server = nullptr;
    int32_t m_port = 0;
    std::filesystem::path m_logDir;
};

// A raw loopback client: bytes in, bytes out, no protocol of its own.
class RawClient {
public:
    explicit RawClient(int32_t port) {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    ~RawClient() { Close(); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    void Send(const std::string& bytes) {
        EXPECT_EQ(send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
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
    void Close() {
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
    }
    uint32_t LocalPort() const {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }
    // Shrinks this side's receive buffer so a server's sends back up soon.
    void SetSmallReceiveBuffer() {
        int size = 4096;
        setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }

private:
    // Reads what is waiting; true once the peer has closed.
    bool Drain() {
        char buffer[65536];
        for (;;) {
            const ssize_t n = recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                m_received.append(buffer, static_cast<size_t>(n));
                continue;
            }
            return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        }
    }

    int m_fd = -1;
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
