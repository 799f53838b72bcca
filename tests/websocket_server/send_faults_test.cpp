// The send path with faults injected under the platform socket: a full send
// buffer until the time-out (with the test clock moved instead of waiting),
// a frame cut off after part of it went out, and a broken connection.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/runtime/npx.h"
#include "platform/support/async_socket.h"
#include "tests/support/client_frames.h"
#include "tests/support/send_seam.h"
#include "tests/websocket_server/echo_host.h"

namespace {

using namespace nerlo;
using namespace nerlo::test;

// How the injected send behaves: take `firstTake` bytes once, then fail with `error`.
struct SendFault {
    static inline ssize_t firstTake = 0;
    static inline int error = EAGAIN;
    static inline int calls = 0;
    static inline int64_t clockOffset = 0;

    static ssize_t Send(int fd, const iovec* parts, int count) {
        ++calls;
        // Each attempt moves the test clock on by a second, so the time-out passes at once.
        clockOffset += 1000;
        npx_SetTickOffsetForTesting(clockOffset);
        if (firstTake > 0) {
            const ssize_t n = nerlo::test::RealSendAtMost(fd, parts, count, static_cast<size_t>(firstTake));
            firstTake = 0;
            return n;
        }
        errno = error;
        return -1;
    }
};

class SendFaults : public ::testing::Test {
  protected:
    void Inject(ssize_t firstTake, int error) {
        SendFault::firstTake = firstTake;
        SendFault::error = error;
        SendFault::calls = 0;
        m_calls = RealSocketCalls();
        m_calls.send = &SendFault::Send;
        SetSocketCallsForTesting(&m_calls);
    }
    void TearDown() override {
        SetSocketCallsForTesting(nullptr);
        npx_SetTickOffsetForTesting(0);
        SendFault::clockOffset = 0;
    }
    SocketCalls m_calls{};
};

struct Upgraded {
    explicit Upgraded(EchoHost& host) : client(host.Port()) {
        client.Send(UpgradeRequest());
        client.Read(kUpgradeResponseSize);
        EXPECT_TRUE(PumpUntil([&] { return host.Count(WM_NWS_SESSION_CONNECTED) == 1; }));
        key = host.Last(WM_NWS_SESSION_CONNECTED)->socketKey;
    }
    RawClient client;
    uint64_t key = 0;
};

TEST_F(SendFaults, FullSendBufferUntilTheTimeOutLeavesTheSessionOpen) {
    EchoHost host;
    host.Start(2500);
    Upgraded peer(host);
    Inject(0, EAGAIN);
    EXPECT_EQ(nws_SendDataByKey(host.Server(), peer.key, u"never sent"), 4);
    // Attempts at +1 s, +2 s, +3 s: the third is past 2500 ms.
    EXPECT_EQ(SendFault::calls, 3);
    EXPECT_EQ(nws_IsConnectedByKey(host.Server(), peer.key), 1) << "nothing went out, the stream is intact";
    EXPECT_EQ(nws_SendPingByKey(host.Server(), peer.key), 4);
    SetSocketCallsForTesting(nullptr);
    EXPECT_EQ(nws_SendDataByKey(host.Server(), peer.key, u"later"), 0);
    EXPECT_EQ(peer.client.Read(7), "\x81\x05later");
    EXPECT_TRUE(host.LogHas("Send Data Timeout, Timeout Limit = 2500 MS"));
    EXPECT_TRUE(host.LogHas("Part of Data is Sent, Sent Data Len = 0"));
}

// The same time-out while the tick counter wraps from 0xFFFFFFFF to 0: the
// elapsed time is a signed 32-bit difference, so the wrap is one more second.
TEST_F(SendFaults, TimeOutAcrossTheTickCounterWrap) {
    EchoHost host;
    host.Start(2500);
    Upgraded peer(host);
    Inject(0, EAGAIN);
    npx_SetTickOffsetForTesting(0);
    SendFault::clockOffset = static_cast<int64_t>(0xFFFFFFFFu - 1500) - static_cast<int64_t>(npx_GetTickCount());
    npx_SetTickOffsetForTesting(SendFault::clockOffset);
    EXPECT_EQ(nws_SendDataByKey(host.Server(), peer.key, u"never sent"), 4);
    EXPECT_LT(npx_GetTickCount(), 10000u) << "the counter wrapped during the send";
    EXPECT_EQ(SendFault::calls, 3) << "attempts at +1 s, +2 s (after the wrap), +3 s";
    EXPECT_TRUE(host.LogHas("Send Data Timeout, Timeout Limit = 2500 MS"));
}

// A handshake reply that could not be sent changes nothing else: after a lost
// 101 the session is upgraded (connected event, frames read), after a lost 400
// it still waits for a request.
TEST_F(SendFaults, HandshakeRepliesThatCouldNotBeSent) {
    EchoHost host;
    host.Start();
    RawClient upgraded(host.Port());
    RawClient refused(host.Port());
    Inject(0, EPIPE);
    upgraded.Send(UpgradeRequest());
    ASSERT_TRUE(PumpUntil([&] { return host.Count(WM_NWS_SESSION_CONNECTED) == 1; }));
    refused.Send("GET / HTTP/1.1\r\nSec-WebSocket-Version: 8\r\n\r\n");
    ASSERT_TRUE(PumpUntil([&] { return host.LogHas("Send Response Handshake Data 400 Bad Reqeust"); }));
    EXPECT_EQ(SendFault::calls, 2);
    SetSocketCallsForTesting(nullptr);
    EXPECT_EQ(upgraded.ReadWhatCame(), "") << "the lost reply is not sent again";
    upgraded.Send(ClientFrame(0x1, "after"));
    ASSERT_TRUE(PumpUntil([&] { return host.Count(WM_NWS_RECV_DATA) == 1; }));
    EXPECT_EQ(host.Last(WM_NWS_RECV_DATA)->text, u"after");
    EXPECT_EQ(refused.ReadWhatCame(), "");
    refused.Send(UpgradeRequest());
    EXPECT_EQ(refused.Read(kUpgradeResponseSize).substr(0, 34), "HTTP/1.1 101 Switching Protocols\r\n");
    ASSERT_TRUE(PumpUntil([&] { return host.Count(WM_NWS_SESSION_CONNECTED) == 2; }));
    EXPECT_TRUE(host.LogHas("SendRawData> (127.0.0.1:" + std::to_string(upgraded.LocalPort()) +
                            ") Send() Fail, ErrCode = " + std::to_string(EPIPE)));
}

TEST_F(SendFaults, CompletionAfterTheTimeOutStillCountsAsSent) {
    EchoHost host;
    host.Start(500);
    Upgraded peer(host);
    Inject(1 << 20, EAGAIN);  // the first attempt takes the whole frame, a second late
    EXPECT_EQ(nws_SendDataByKey(host.Server(), peer.key, u"late"), 0);
    EXPECT_EQ(SendFault::calls, 1);
    EXPECT_EQ(nws_IsConnectedByKey(host.Server(), peer.key), 1);
    SetSocketCallsForTesting(nullptr);
    EXPECT_EQ(peer.client.Read(6), "\x81\x04late");
    EXPECT_TRUE(host.LogHas("Part of Data is Sent, Sent Data Len = 6"));
}

TEST_F(SendFaults, FrameCutOffClosesTheSessionWithTheEvent) {
    EchoHost host;
    host.Start(2500);
    Upgraded peer(host);
    Inject(3, EAGAIN);
    EXPECT_EQ(nws_SendDataByKey(host.Server(), peer.key, u"cut off"), 4);
    EXPECT_EQ(nws_IsConnectedByKey(host.Server(), peer.key), 0);
    ASSERT_TRUE(PumpUntil([&] { return host.Count(WM_NWS_SESSION_CLOSED) == 1; }));
    SetSocketCallsForTesting(nullptr);
    EXPECT_TRUE(peer.client.WaitForServerClose());
}

TEST_F(SendFaults, BrokenConnectionFailsAtOnce) {
    EchoHost host;
    host.Start(2500);
    Upgraded peer(host);
    Inject(0, ECONNRESET);
    EXPECT_EQ(nws_SendDataByKey(host.Server(), peer.key, u"x"), 4);
    EXPECT_EQ(SendFault::calls, 1);
    EXPECT_EQ(nws_IsConnectedByKey(host.Server(), peer.key), 1) << "the receive side closes it";
    EXPECT_TRUE(host.LogHas("SendData> (127.0.0.1:" + std::to_string(peer.client.LocalPort()) +
                            ") SendRawData() Fail, RetVal = -1"));

    // The same fault after part of a frame: the session is closed at once.
    Inject(2, ECONNRESET);
    EXPECT_EQ(nws_SendPingByKey(host.Server(), peer.key), 4);
    EXPECT_EQ(nws_IsConnectedByKey(host.Server(), peer.key), 0);
}

}  // namespace
