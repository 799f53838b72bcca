// Sends of both modes over loopback: a client that never reads (the fixture
// that froze every other client with blocking sends), the queue limit and the
// progress time-out with the test clock, every close with bytes queued, and
// replies that leave on time: before the handler of a later message runs
// (blocking) or before a pump nested in it waits (queued), and before a close.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <string>
#include <thread>

#include "nerlo/platform.h"
#include "platform/runtime/npx.h"
#include "server_core/control_object.h"
#include "tests/support/client_frames.h"
#include "tests/websocket_server/echo_host.h"
#include "websocket_server/websocket_control.h"

namespace {

using namespace nerlo;
using namespace nerlo::test;

struct Upgraded {
    explicit Upgraded(EchoHost& host) : client(host.Port()) {
        const size_t before = host.Count(WM_NWS_SESSION_CONNECTED);
        client.Send(UpgradeRequest());
        client.Read(kUpgradeResponseSize);
        EXPECT_TRUE(PumpUntil([&] { return host.Count(WM_NWS_SESSION_CONNECTED) == before + 1; }));
        key = host.Last(WM_NWS_SESSION_CONNECTED)->socketKey;
    }
    RawClient client;
    uint64_t key = 0;
};

// The server frame of a text (what an echo puts on the wire).
std::string TextFrame(const std::string& text) {
    std::string frame{'\x81'};
    if (text.size() > 65535) {
        frame.push_back('\x7F');
        for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>(text.size() >> shift));
    } else if (text.size() > 125) {
        frame.push_back('\x7E');
        frame.push_back(static_cast<char>(text.size() >> 8));
        frame.push_back(static_cast<char>(text.size()));
    } else {
        frame.push_back(static_cast<char>(text.size()));
    }
    return frame + text;
}

class SendModes : public ::testing::TestWithParam<int> {
  protected:
    // Sessions accepted from here on use the mode of the test.
    void SetUp() override { np_SetSendMode(GetParam()); }
    void TearDown() override {
        np_SetSendMode(NP_SEND_BLOCKING);
        np_SetSendQueueLimit(0);
        npx_SetTickOffsetForTesting(0);
    }
    static bool Queued() { return GetParam() == NP_SEND_QUEUED; }
    static CNTcpCltSocket& Session(EchoHost& host, uint64_t key) {
        return *CNerloSvrCtrl::FromHandle<CNerloWebSockSvr>(host.Server())->ServerSocket()->GetTcpCltSocketByKey(key);
    }
};

class QueuedSends : public SendModes {};

// A sends large texts that the host relays to B, who never reads, and echoes to
// A; C sends short texts and gets them back. Every send returns at once, A and C
// get everything, and B's session ends once its queue made no progress for
// the send time-out (the test clock moves past it).
TEST_P(QueuedSends, AClientThatNeverReadsCostsItsSessionNotTheOthersTime) {
    // A send time-out far beyond the test's real duration: only the test clock ends B.
    constexpr int32_t kSendTimeout = 60000;
    EchoHost host;
    host.Start(kSendTimeout, u"TestSvr", u"INFO");  // no hex dumps of the large texts
    Upgraded a(host);
    Upgraded b(host);
    Upgraded c(host);
    int sendsToB = 0;
    host.onData = [&](const HostEvent& event) {
        if (event.socketKey == a.key) {
            EXPECT_EQ(nws_SendDataByKey(host.Server(), b.key, event.text.c_str()), 0);
            ++sendsToB;
        }
        EXPECT_EQ(nws_SendDataByKey(host.Server(), event.socketKey, event.text.c_str()), 0);
    };
    const std::string large(200 * 1024, 'a');
    constexpr int kRounds = 40;  // more than the kernel's buffers hold
    for (int i = 0; i < kRounds; ++i) {
        a.client.Send(ClientFrame(0x1, large));
        EXPECT_EQ(a.client.Read(large.size() + 10), TextFrame(large)) << i;
        const std::string shortText = "c" + std::to_string(i);
        c.client.Send(ClientFrame(0x1, shortText));
        EXPECT_EQ(c.client.Read(shortText.size() + 2), TextFrame(shortText)) << i;
    }
    EXPECT_EQ(sendsToB, kRounds);
    EXPECT_GT(Session(host, b.key).QueuedBytes(), 0u);
    EXPECT_EQ(host.Count(WM_NWS_SESSION_CLOSED), 0u);

    npx_SetTickOffsetForTesting(kSendTimeout / 2);
    PumpReady();
    EXPECT_EQ(nws_IsConnectedByKey(host.Server(), b.key), 1) << "half the time-out without progress";
    npx_SetTickOffsetForTesting(kSendTimeout + 100);
    ASSERT_TRUE(PumpUntil([&] { return host.Count(WM_NWS_SESSION_CLOSED) == 1; }));
    EXPECT_EQ(host.Last(WM_NWS_SESSION_CLOSED)->socketKey, b.key);
    const std::string session = "(127.0.0.1:" + std::to_string(b.client.LocalPort()) + ")";
    EXPECT_TRUE(host.LogHas("SendRawData> " + session + " Part of Data is Sent, Sent Data Len = "));
    EXPECT_TRUE(host.LogHas("SendRawData> " + session + " Send Data Timeout, Timeout Limit = 60000 MS"));
    EXPECT_EQ(nws_IsConnectedByKey(host.Server(), a.key), 1);
    EXPECT_EQ(nws_IsConnectedByKey(host.Server(), c.key), 1);
}

// A send that would take the queue past its limit puts nothing on the queue,
// gives 4 and ends the session as a send time-out does; the sends before it
// were queued and returned 0 at once.
TEST_P(QueuedSends, SendPastTheQueueLimitEndsTheSession) {
    constexpr uint32_t kLimit = 256 * 1024;
    np_SetSendQueueLimit(kLimit);
    EchoHost host;
    host.Start(5000, u"TestSvr", u"INFO");  // no hex dumps of the large texts
    Upgraded peer(host);
    const std::u16string text(60 * 1024, u'q');
    int accepted = 0;
    uint16_t code = 0;
    while ((code = nws_SendDataByKey(host.Server(), peer.key, text.c_str())) == 0 && accepted < 1000) ++accepted;
    EXPECT_EQ(code, 4);
    EXPECT_GE(accepted, static_cast<int>(kLimit / text.size()));
    EXPECT_EQ(nws_IsConnectedByKey(host.Server(), peer.key), 0);
    ASSERT_TRUE(PumpUntil([&] { return host.Count(WM_NWS_SESSION_CLOSED) == 1; }));
    EXPECT_TRUE(host.LogHas("Send Queue Full"));
    EXPECT_TRUE(host.LogHas("Part of Data is Sent, Sent Data Len = 0"));
    EXPECT_TRUE(host.LogHas("Send Data Timeout, Timeout Limit = 5000 MS"));
    EXPECT_TRUE(host.LogHas("SendRawData() Fail, RetVal = 0"));
}

// Stop, Destroy and CloseSessionByKey first hand the peer what is queued, then
// close: the peer, reading only once the call has begun, gets every frame and
// then the end.
TEST_P(QueuedSends, EveryCloseHandsTheQueueToThePeerFirst) {
    enum class Ending { Stop, Destroy, CloseByKey };
    for (const Ending ending : {Ending::Stop, Ending::Destroy, Ending::CloseByKey}) {
        const char* name = ending == Ending::Stop ? "Stop" : ending == Ending::Destroy ? "Destroy" : "CloseByKey";
        EchoHost host;
        host.Start(5000, u"TestSvr", u"INFO");
        Upgraded peer(host);
        const std::string text(256 * 1024, 'z');
        const std::u16string wide(text.begin(), text.end());
        constexpr int kFrames = 32;  // more than the kernel's buffers hold
        for (int i = 0; i < kFrames; ++i) ASSERT_EQ(nws_SendDataByKey(host.Server(), peer.key, wide.c_str()), 0);
        EXPECT_GT(Session(host, peer.key).QueuedBytes(), 0u);

        std::atomic<bool> go{false};
        size_t received = 0;
        std::thread reader([&] {
            while (!go) std::this_thread::yield();
            char buffer[65536];
            ssize_t n;
            while ((n = recv(peer.client.Fd(), buffer, sizeof buffer, 0)) > 0) received += static_cast<size_t>(n);
        });
        go = true;
        switch (ending) {
            case Ending::Stop:
                EXPECT_EQ(nws_StopNerloWebSockSvr(host.Server(), 1, 1), 0);
                break;
            case Ending::Destroy:
                EXPECT_EQ(nws_Destroy(host.Server()), 0);
                host.Forget();
                break;
            case Ending::CloseByKey:
                EXPECT_EQ(nws_CloseSessionByKey(host.Server(), peer.key, 1), 0);
                EXPECT_TRUE(PumpUntil([&] { return host.Count(WM_NWS_SESSION_CLOSED) == 1; }));
                break;
        }
        reader.join();
        EXPECT_EQ(received, kFrames * TextFrame(text).size()) << name;
        EXPECT_FALSE(host.LogHas("Send Data Timeout")) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Queued, QueuedSends, ::testing::Values(NP_SEND_QUEUED));

class HeldReplies : public SendModes {};

// Two messages in one write; the host answers the first at once, and the
// second's handler looks at the client's side: in blocking mode the first
// reply is there already; in queued mode it is there once a pump nested in the
// handler has begun (nothing is held across it).
TEST_P(HeldReplies, AReplyLeavesBeforeTheNextHandlerWaits) {
    EchoHost host;
    host.Start();
    Upgraded peer(host);
    std::string seenBySecondHandler;
    host.onData = [&](const HostEvent& event) {
        if (event.text == u"first") {
            nws_SendDataByKey(host.Server(), event.socketKey, u"reply");
            return;
        }
        if (Queued()) np_PumpMessages(0);
        char buffer[64];
        const ssize_t n = recv(peer.client.Fd(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) seenBySecondHandler.assign(buffer, static_cast<size_t>(n));
    };
    peer.client.Send(ClientFrame(0x1, "first") + ClientFrame(0x1, "second"));
    ASSERT_TRUE(PumpUntil([&] { return host.Count(WM_NWS_RECV_DATA) == 2; }));
    EXPECT_EQ(seenBySecondHandler, TextFrame("reply"));
}

// The host replies and closes the session by key in the same handler while
// the client's further bytes wait unread on the socket (the close resets the
// connection): the reply reaches the client before the reset.
TEST_P(HeldReplies, AReplyBeforeACloseReachesThePeer) {
    EchoHost host;
    host.Start();
    Upgraded peer(host);
    host.onData = [&](const HostEvent& event) {
        peer.client.Send(ClientFrame(0x1, "unread"));
        nws_SendDataByKey(host.Server(), event.socketKey, u"last words");
        nws_CloseSessionByKey(host.Server(), event.socketKey, 1);
    };
    peer.client.Send(ClientFrame(0x1, "bye"));
    ASSERT_TRUE(PumpUntil([&] { return host.Count(WM_NWS_SESSION_CLOSED) == 1; }));
    EXPECT_EQ(peer.client.Read(12), TextFrame("last words"));
}

INSTANTIATE_TEST_SUITE_P(BothModes, HeldReplies, ::testing::Values(NP_SEND_BLOCKING, NP_SEND_QUEUED),
                         [](const auto& info) { return info.param == NP_SEND_QUEUED ? "Queued" : "Blocking"; });

}  // namespace
