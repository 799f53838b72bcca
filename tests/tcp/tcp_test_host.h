// What the TCP server tests run against: a host window that records every event
// block while the test pumps the platform loop, plain blocking loopback clients,
// and a server instance made through the exports with its log in a fresh folder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "nerlo/platform.h"

namespace nerlo::test {

struct HostEvent {
    uint32_t message = 0;
    uint32_t size = 0;
    uint64_t hServer = 0;
    std::u16string svrName;
    std::u16string remoteIpAddr;
    uint32_t remotePortNo = 0;
    uint64_t socketKey = 0;
    int32_t sessionCount = 0;
    int32_t dataLength = 0;
    std::u16string dataKey;
    int32_t errorCode = 0;
    std::u16string errorText;
};

class TestHost {
public:
    TestHost();
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    NP_HWND Window() const { return window_; }
    const std::vector<HostEvent>& Events() const { return events_; }
    std::vector<HostEvent> EventsOf(uint32_t message) const;
    std::vector<uint32_t> Messages() const;
    void Clear() { events_.clear(); }

    // Pumps until done() holds or about five seconds of pumping passed; done().
    bool PumpUntil(const std::function<bool()>& done);
    // Dispatches everything that is ready now (data a client has sent is ready
    // once its send returned, loopback being synchronous).
    void Settle();
    // Pumps until `count` events of `message` arrived.
    bool WaitFor(uint32_t message, size_t count = 1);
    // Pumps until an event of `message` for the session `socketKey` arrived.
    bool WaitForSession(uint32_t message, uint64_t socketKey);
    // Events of `message` for the session `socketKey`.
    std::vector<HostEvent> SessionEvents(uint32_t message, uint64_t socketKey) const;

private:
    static void Proc(NP_HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam, void* context);

    NP_HWND window_ = 0;
    std::vector<HostEvent> events_;
};

// A blocking IPv4 client of the test; reads give up after a few seconds.
class Client {
public:
    explicit Client(uint32_t port, int receiveBuffer = 0);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    void Send(const std::string& bytes);
    // Exactly n bytes, or fewer when the stream ended or the read timed out.
    std::string Read(size_t n);
    // True when the server closed the connection (a read gives the end of the stream).
    bool SeesEndOfStream();
    uint32_t LocalPort() const;
    void Close();
    // Close with a reset instead of the orderly end.
    void Reset();

private:
    int fd_ = -1;
};

// A free TCP port on this host at the time of the call.
uint32_t FreePort();

// A fresh folder below the system's temporary folder, removed with its files.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& Path() const { return path_; }
    std::u16string Path16() const;
    // The concatenated text of every log file in the folder, as UTF-8.
    std::string LogText() const;

private:
    std::string path_;
};

// Milliseconds since midnight of a log line's "YYYY/MM/DD=hh:mm:ss.mmm" stamp; -1 without one.
int64_t LineTimeMs(const std::string& line);
// The first log line containing `text`, or empty.
std::string FindLine(const std::string& log, const std::string& text);

}  // namespace nerlo::test
