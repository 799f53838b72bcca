// Replies to messages that arrived together: the small ones sent while more of
// the peer's messages wait for the host are held back (MSG_MORE) to go out with
// the last, and whatever is still held back when the pump has delivered its
// posts goes out then. The flags come from a recording send under the platform socket.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "platform/support/async_socket.h"
#include "tests/support/client_frames.h"
#include "tests/websocket_server/echo_host.h"

namespace {

using namespace nerlo;
using namespace nerlo::test;

struct RecordedSends {
    static inline std::vector<int> flags;
    static ssize_t Send(int fd, const void* data, size_t length, int flags) {
        RecordedSends::flags.push_back(flags & MSG_MORE);
        return RealSocketCalls().send(fd, data, length, flags);
    }
};

class ReplyPush : public ::testing::Test {
  protected:
    void SetUp() override {
        calls_ = RealSocketCalls();
        calls_.send = &RecordedSends::Send;
        SetSocketCallsForTesting(&calls_);
    }
    void TearDown() override { SetSocketCallsForTesting(nullptr); }

    // An upgraded client; the sends of the handshake are forgotten.
    RawClient& Upgrade() {
        host.Start();
        client = std::make_unique<RawClient>(host.Port());
        client->Send(UpgradeRequest());
        client->Read(kUpgradeResponseSize);
        EXPECT_TRUE(PumpUntil([&] { return host.Count(WM_NWS_SESSION_CONNECTED) == 1; }));
        RecordedSends::flags.clear();
        return *client;
    }
    std::string Replies(const std::vector<std::string>& texts) {
        std::string wire;
        for (const std::string& text : texts) wire += ServerTextFrame(text);
        return wire;
    }
    static std::string ServerTextFrame(const std::string& text) {
        return std::string{'\x81', static_cast<char>(text.size())} + text;
    }

    EchoHost host;
    std::unique_ptr<RawClient> client;
    SocketCalls calls_{};
};

TEST_F(ReplyPush, EchoesOfMessagesThatCameTogetherGoOutWithTheLast) {
    RawClient& peer = Upgrade();
    peer.Send(ClientFrame(0x1, "one") + ClientFrame(0x1, "two") + ClientFrame(0x1, "three"));
    EXPECT_EQ(peer.Read(3 * 2 + 11), Replies({"one", "two", "three"}));
    EXPECT_EQ(RecordedSends::flags, (std::vector<int>{MSG_MORE, MSG_MORE, 0}));

    peer.Send(ClientFrame(0x1, "alone"));
    EXPECT_EQ(peer.Read(2 + 5), Replies({"alone"}));
    EXPECT_EQ(RecordedSends::flags.back(), 0) << "no other message waited";

    RecordedSends::flags.clear();
    peer.Send(ClientFrame(0x1, std::string(20000, 'L')) + ClientFrame(0x1, "small"));
    EXPECT_EQ(peer.Read(4 + 20000 + 2 + 5).size(), 20011u);
    EXPECT_EQ(RecordedSends::flags, (std::vector<int>{0, 0})) << "a large reply fills segments of its own";
}

TEST_F(ReplyPush, AHeldBackReplyGoesOutWhenThePumpEndsWithoutAnother) {
    // The host answers the first message only and leaves the others unfetched.
    host.onData = [this](const HostEvent& event) {
        if (event.text == u"first") nws_SendDataByKey(host.Server(), event.socketKey, u"answer");
    };
    RawClient& peer = Upgrade();
    peer.Send(ClientFrame(0x1, "first") + ClientFrame(0x1, "second") + ClientFrame(0x1, "third"));
    EXPECT_TRUE(PumpUntil([&] { return host.Count(WM_NWS_RECV_DATA) == 3; }));
    EXPECT_EQ(RecordedSends::flags, std::vector<int>{MSG_MORE});
    EXPECT_EQ(peer.ReadWhatCame(1), Replies({"answer"}));
}

TEST_F(ReplyPush, ControlRepliesGoOutAtOnce) {
    host.onData = [](const HostEvent&) {};  // fetched, not answered
    RawClient& peer = Upgrade();
    peer.Send(ClientFrame(0x1, "kept") + ClientFrame(0x9, "p") + ClientFrame(0x1, "also kept"));
    EXPECT_TRUE(PumpUntil([&] { return host.Count(WM_NWS_RECV_DATA) == 2; }));
    EXPECT_EQ(peer.Read(3), std::string("\x8A\x01p", 3));
    const uint64_t key = host.Last(WM_NWS_RECV_DATA)->socketKey;
    EXPECT_EQ(nws_SendDataByKey(host.Server(), key, u"later"), 0);
    EXPECT_EQ(peer.Read(2 + 5), Replies({"later"}));
    EXPECT_EQ(RecordedSends::flags, (std::vector<int>{0, 0}));
}

}  // namespace
