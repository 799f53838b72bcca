// The host's session limits on a live WebSocket server: a peer stalled inside
// the handshake, a frame or a fragmented message is closed once the test clock
// passes the stall time-out (frames with close status 1008 first), an idle one
// stays; a frame over the maximum message size is refused with 1009 before its
// payload is read.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "nerlo/websocket_server.h"
#include "tests/support/client_frames.h"
#include "tests/support/session_limits.h"
#include "tests/websocket_server/echo_host.h"

namespace {

using namespace nerlo::test;

// An hour, so that only the test clock can run it out.
constexpr uint32_t kStallTimeoutMs = 3600 * 1000;
const std::string kPolicyClose("\x88\x02\x03\xF0", 4);
const std::string kTooBigClose("\x88\x02\x03\xF1", 4);

TEST(WebSocketSessionLimits, StalledSessionsCloseAndIdleOnesStay) {
    SessionLimitsScope limits(kStallTimeoutMs, 0);
    EchoHost host;
    host.Start(5000, u"TestSvr", u"ERROR");
    struct Case {
        const char* name;
        bool upgrade;
        std::string sent;
        std::string reply;  // what the client reads before the server closes; empty: stays open
        bool closes;
    };
    const std::string frame = ClientFrame(0x1, "hello");
    const Case cases[] = {
        {"connected, no handshake", false, "", "", true},
        {"half a handshake", false, UpgradeRequest().substr(0, 30), "", true},
        {"one header byte", true, frame.substr(0, 1), kPolicyClose, true},
        {"header without its key", true, frame.substr(0, 4), kPolicyClose, true},
        {"half a payload", true, frame.substr(0, 8), kPolicyClose, true},
        {"a fragment without its end", true, ClientFrame(0x1, "hel", false), kPolicyClose, true},
        {"idle after a message", true, frame, "\x81\x05hello", false},
        {"idle after the handshake", true, "", "", false},
    };
    std::vector<std::unique_ptr<RawClient>> clients;
    for (const Case& c : cases) {
        auto client = std::make_unique<RawClient>(host.Port());
        if (c.upgrade) {
            client->Send(UpgradeRequest());
            EXPECT_EQ(client->Read(kUpgradeResponseSize).size(), kUpgradeResponseSize) << c.name;
        }
        if (!c.sent.empty()) client->Send(c.sent);
        clients.push_back(std::move(client));
    }
    // Every connection accepted and its bytes read before the clock moves.
    ASSERT_TRUE(PumpUntil([&] { return nws_GetSessionCount(host.Server()) == 8; }));
    EXPECT_EQ(clients[6]->Read(7), "\x81\x05hello");
    EXPECT_EQ(clients[0]->ReadWhatCame(), "") << "nothing stalled yet";

    limits.MoveClockAhead(kStallTimeoutMs + 1000);
    ASSERT_TRUE(PumpUntil([&] { return nws_GetSessionCount(host.Server()) == 2; }));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        if (!c.closes) continue;
        EXPECT_EQ(clients[i]->Read(c.reply.size()), c.reply);
        EXPECT_TRUE(clients[i]->WaitForServerClose());
        const std::string peer = "(127.0.0.1:" + std::to_string(clients[i]->LocalPort()) + ")";
        EXPECT_TRUE(host.LogHas("[ERROR] CloseIfStalled> " + peer + " Nothing Received For "));
    }
    // Each stalled session posted its closed event, as every close of the HTTP
    // phase does too; the idle ones still echo.
    EXPECT_EQ(host.Count(WM_NWS_SESSION_CLOSED), 6u);
    clients[7]->Send(ClientFrame(0x1, "still"));
    EXPECT_EQ(clients[7]->Read(7), "\x81\x05still");
}

TEST(WebSocketSessionLimits, MaxMessageSizeRefusesLongerFramesAndMessages) {
    struct Case {
        const char* name;
        std::string sent;
        std::string reply;
    };
    const Case cases[] = {
        {"a frame of the maximum", ClientFrame(0x1, std::string(16, 'm')), "\x81\x10" + std::string(16, 'm')},
        {"a frame over it", ClientFrame(0x1, std::string(17, 'm')), kTooBigClose},
        {"a claimed 2^31 - 1 bytes", std::string("\x81\xFF\x00\x00\x00\x00\x7F\xFF\xFF\xFF\x01\x02\x03\x04", 14),
         kTooBigClose},
        {"fragments over it", ClientFrame(0x1, std::string(9, 'm'), false) + ClientFrame(0x0, std::string(8, 'm')),
         kTooBigClose},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionLimitsScope limits(0, 16);
        EchoHost host;
        host.Start();
        RawClient client(host.Port());
        client.Send(UpgradeRequest());
        ASSERT_EQ(client.Read(kUpgradeResponseSize).size(), kUpgradeResponseSize);
        client.Send(c.sent);
        EXPECT_EQ(client.Read(c.reply.size()), c.reply);
        if (c.reply == kTooBigClose) {
            EXPECT_TRUE(client.WaitForServerClose());
            ASSERT_TRUE(PumpUntil([&] { return host.Count(WM_NWS_SESSION_CLOSED) == 1; }));
            EXPECT_EQ(host.Count(WM_NWS_RECV_DATA), 0u);
        }
    }
}

}  // namespace
