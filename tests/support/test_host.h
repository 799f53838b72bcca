// The test host of every test program: a host window on this thread's loop that
// decodes each event block of either server library into a HostEvent while the
// test pumps the platform loop.
//
//   TestHost host;                      // host.Window() goes to the Init export
//   ASSERT_TRUE(host.WaitFor(WM_NTS_SESSION_CONNECTED));
//   uint64_t key = host.Last(WM_NTS_SESSION_CONNECTED)->socketKey;
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "nerlo/platform.h"
#include "tests/support/host_window.h"

namespace nerlo::test {

// One event block, decoded; the fields a message's block lacks stay zero.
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
    std::u16string text;  // data events: what the host's reaction fetched with GetData, if it did
};

// The event of a recorded message of either library; an unknown message fails the test.
HostEvent DecodeHostEvent(const HostMessage& received);

class TestHost {
  public:
    // onEvent, when given, sees each event right after it was decoded and
    // before it is recorded, inside the window procedure (a host's reaction).
    explicit TestHost(std::function<void(HostEvent&)> onEvent = {});
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    NP_HWND Window() const { return window_.hwnd(); }
    const std::vector<HostEvent>& Events() const { return events_; }
    std::vector<HostEvent> EventsOf(uint32_t message) const;
    size_t Count(uint32_t message) const;
    // The latest event of message, or nullptr.
    const HostEvent* Last(uint32_t message) const;
    std::vector<uint32_t> Messages() const;
    void Clear() { events_.clear(); }

    // Pumps until `count` events of `message` arrived.
    bool WaitFor(uint32_t message, size_t count = 1);
    // Pumps until an event of `message` for the session `socketKey` arrived.
    bool WaitForSession(uint32_t message, uint64_t socketKey);
    // Events of `message` for the session `socketKey`.
    std::vector<HostEvent> SessionEvents(uint32_t message, uint64_t socketKey) const;

  private:
    std::function<void(HostEvent&)> onEvent_;
    std::vector<HostEvent> events_;
    HostWindow window_;
};

}  // namespace nerlo::test
