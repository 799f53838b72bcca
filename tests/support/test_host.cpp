/*
 * Decodes the raw messages of a HostWindow into HostEvents and offers queries and waits over the
 * recorded list. The window procedure runs while the test pumps, so the waits pump until a query
 * on that list is satisfied. Everything stays on the pumping thread, and the list only shrinks
 * when the test clears it.
 */
#include "tests/support/test_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "nerlo/server_events.h"
#include "tests/support/pump.h"

namespace nerlo::test {
namespace {

std::u16string Units(const NP_WCHAR* text, size_t capacity) {
    // Stops at the first zero or at the array's capacity, so a field filled to its last unit needs
    // no terminator.
    size_t n = 0;
    while (n < capacity && text[n] != 0) ++n;
    return std::u16string(text, n);
}

// The fields the session and the data blocks share.
template <class Block>
void CopySessionFields(const Block& block, HostEvent& event) {
    event.hServer = block.hServer;
    event.svrName = Units(block.szSvrName, NERLO_SVR_NAME_UNITS);
    event.remoteIpAddr = Units(block.szRemoteIpAddr, NERLO_IP_ADDR_UNITS);
    event.remotePortNo = block.nRemotePortNo;
    event.socketKey = block.nSocketKey;
}

}  // namespace

HostEvent DecodeHostEvent(const HostMessage& received) {
    HostEvent event;
    event.message = received.message;
    event.size = static_cast<uint32_t>(received.wParam);
    switch (received.message) {
        // Both libraries' session messages carry the same block structure, so one branch decodes
        // them all.
        case WM_NWS_SESSION_CONNECTED:
        case WM_NWS_SESSION_CLOSED:
        case WM_NTS_SESSION_CONNECTED:
        case WM_NTS_SESSION_CLOSED: {
            const auto b = BlockAs<SessionEventBlock>(received);
            CopySessionFields(b, event);
            event.sessionCount = b.nSessionCount;
            break;
        }
        case WM_NWS_RECV_DATA:
        case WM_NTS_RECV_DATA: {
            // BlockAs fails the test when the recorded size differs from the structure's, but
            // still returns a block, so decoding goes on.
            const auto b = BlockAs<RecvDataEventBlock>(received);
            CopySessionFields(b, event);
            event.dataLength = b.nDataLength;
            event.dataKey = Units(b.szDataKey, NERLO_DATA_KEY_UNITS);
            break;
        }
        case WM_NTS_SOCKET_ERROR: {
            const auto b = BlockAs<SocketErrorEventBlock>(received);
            event.hServer = b.hServer;
            event.svrName = Units(b.szSvrName, NERLO_SVR_NAME_UNITS);
            event.errorCode = b.nErrorCode;
            event.errorText = Units(b.szErrorText, NERLO_ERROR_TEXT_UNITS);
            event.sessionCount = b.nSessionCount;
            break;
        }
        default:
            // The test fails, yet the event is still returned with its message and size, so it
            // shows up in the recorded list.
            ADD_FAILURE() << "unexpected message " << received.message;
    }
    return event;
}

TestHost::TestHost(std::function<void(HostEvent&)> onEvent)
    : onEvent_(std::move(onEvent)), window_([this](const HostMessage& received) {
          // The reaction gets the event by reference before it is stored, so whatever it fills in,
          // such as the text, is kept. Queries made inside the reaction do not see this event yet,
          // and if the reaction pumps, events arriving meanwhile are recorded ahead of it.
          HostEvent event = DecodeHostEvent(received);
          if (onEvent_) onEvent_(event);
          events_.push_back(std::move(event));
      }) {}

std::vector<HostEvent> TestHost::EventsOf(uint32_t message) const {
    std::vector<HostEvent> out;
    std::copy_if(events_.begin(), events_.end(), std::back_inserter(out),
                 [&](const HostEvent& e) { return e.message == message; });
    return out;
}

size_t TestHost::Count(uint32_t message) const {
    return static_cast<size_t>(
        std::count_if(events_.begin(), events_.end(), [&](const HostEvent& e) { return e.message == message; }));
}

const HostEvent* TestHost::Last(uint32_t message) const {
    for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
        // Points into the vector, so it is only valid until the next event is recorded or the list
        // is cleared; copy what is needed before pumping again.
        if (it->message == message) return &*it;
    }
    return nullptr;
}

std::vector<uint32_t> TestHost::Messages() const {
    std::vector<uint32_t> out;
    for (const auto& e : events_) out.push_back(e.message);
    return out;
}

bool TestHost::WaitFor(uint32_t message, size_t count) {
    // Counts everything recorded so far: with two events present, waiting for a count of 2 returns
    // at once. To wait for one more, raise the count or clear first.
    return PumpUntil([&] { return Count(message) >= count; });
}

bool TestHost::WaitForSession(uint32_t message, uint64_t socketKey) {
    return PumpUntil([&] { return !SessionEvents(message, socketKey).empty(); });
}

std::vector<HostEvent> TestHost::SessionEvents(uint32_t message, uint64_t socketKey) const {
    std::vector<HostEvent> out;
    for (const auto& e : EventsOf(message)) {
        // Keys are compared within one message type only, so a session's connect and close events
        // are looked up separately.
        if (e.socketKey == socketKey) out.push_back(e);
    }
    return out;
}

}  // namespace nerlo::test
