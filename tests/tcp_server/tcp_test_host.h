// What the TCP server tests run against (beside tests/support): a host that
// decodes every event block its window records while the test pumps the
// platform loop, and blocking loopback clients that give up on a silent peer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nerlo/platform.h"
#include "tests/support/host_window.h"
#include "tests/support/log_reading.h"
#include "tests/support/loopback.h"
#include "tests/support/pump.h"
#include "tests/support/temp_dir.h"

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
    TestHost() = default;
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    NP_HWND Window() const { return window_.hwnd(); }
    const std::vector<HostEvent>& Events() const { return events_; }
    std::vector<HostEvent> EventsOf(uint32_t message) const;
    std::vector<uint32_t> Messages() const;
    void Clear() { events_.clear(); }

    // Pumps until `count` events of `message` arrived.
    bool WaitFor(uint32_t message, size_t count = 1);
    // Pumps until an event of `message` for the session `socketKey` arrived.
    bool WaitForSession(uint32_t message, uint64_t socketKey);
    // Events of `message` for the session `socketKey`.
    std::vector<HostEvent> SessionEvents(uint32_t message, uint64_t socketKey) const;

  private:
    void Record(const HostMessage& received);

    std::vector<HostEvent> events_;
    HostWindow window_{[this](const HostMessage& received) { Record(received); }};
};

// A blocking client of the test; reads give up after a few seconds.
class Client : public LoopbackClient {
  public:
    explicit Client(uint32_t port, int receiveBuffer = 0)
        : LoopbackClient(port, {.receiveBuffer = receiveBuffer, .noDelay = true, .receiveTimeoutSeconds = 5}) {}
};

}  // namespace nerlo::test
