// The host window on the real platform loop: posted blocks arrive decoded and are released.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "client/events/notify_window.h"
#include "nerlo/server_events.h"

namespace {

using namespace nerlo::host;

// Four messages are posted before the pump runs, and the events must come out in posting order:
// two decoded blocks, then two that cannot be decoded.
TEST(NotifyWindowTest, PostedBlocksArriveDecodedInOrderAndAreReleased) {
    std::vector<ServerEvent> events;
    // The event is copied because the checks run after the pump, when the reference handed to the
    // handler is no longer valid to rely on.
    NotifyWindow window([&](const ServerEvent& event) { events.push_back(event); });
    auto* session = static_cast<SessionEventBlock*>(np_AllocBlock(sizeof(SessionEventBlock)));
    session->nSocketKey = 5;
    session->nSessionCount = 1;
    // The test frees no block after a successful post; from then on the receiving side has to
    // release it.
    ASSERT_EQ(np_PostBlock(window.Handle(), WM_NWS_SESSION_CONNECTED, sizeof *session, session), 1);
    auto* data = static_cast<RecvDataEventBlock*>(np_AllocBlock(sizeof(RecvDataEventBlock)));
    data->nDataLength = 3;
    std::memcpy(data->szDataKey, u"KEY", 3 * sizeof(NP_WCHAR));
    ASSERT_EQ(np_PostBlock(window.Handle(), WM_NTS_RECV_DATA, sizeof *data, data), 1);
    // A block of the wrong size is still released; a message without a block is left alone.
    void* wrong = np_AllocBlock(10);
    // Ten bytes do not fit the block this message should carry, so it arrives as events[2], an
    // UnexpectedMessage.
    ASSERT_EQ(np_PostBlock(window.Handle(), WM_NTS_SESSION_CLOSED, 10, wrong), 1);
    ASSERT_EQ(np_PostMessage(window.Handle(), 33001, 0, 0), 1);
    while (events.size() < 4) ASSERT_GT(np_PumpMessages(-1), 0);

    // Asserted rather than expected, since std::get on the wrong alternative would throw.
    ASSERT_TRUE(std::holds_alternative<SessionConnected>(events[0]));
    EXPECT_EQ(std::get<SessionConnected>(events[0]).session.socketKey, 5u);
    ASSERT_TRUE(std::holds_alternative<DataReceived>(events[1]));
    EXPECT_EQ(std::get<DataReceived>(events[1]).dataKey, u"KEY");
    ASSERT_TRUE(std::holds_alternative<UnexpectedMessage>(events[2]));
    ASSERT_TRUE(std::holds_alternative<UnexpectedMessage>(events[3]));
    EXPECT_EQ(std::get<UnexpectedMessage>(events[3]).message, 33001u);
}

// The second call is the proof: it can only come if the pump outlived the first exception. The
// counter goes up before the throw, so the loop below ends after two deliveries.
TEST(NotifyWindowTest, AHandlerThatThrowsDoesNotStopThePump) {
    int calls = 0;
    NotifyWindow window([&](const ServerEvent&) {
        ++calls;
        throw std::runtime_error("handler failure");
    });
    for (int i = 0; i < 2; ++i) {
        void* block = np_AllocBlock(sizeof(SessionEventBlock));
        ASSERT_EQ(np_PostBlock(window.Handle(), WM_NTS_SESSION_CONNECTED, sizeof(SessionEventBlock), block), 1);
    }
    while (calls < 2) ASSERT_GT(np_PumpMessages(-1), 0);
}

}  // namespace
