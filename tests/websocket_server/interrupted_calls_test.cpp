// Socket calls that a signal interrupts (EINTR) or that the system refuses for
// want of buffers (ENOBUFS), injected under the platform socket for a few
// calls. An interrupted receive or send is only a pause: the message gets
// through whole. A refused send fails at once, without waiting out the
// time-out, and the session goes on. A refused accept pauses the listener,
// which then accepts the waiting client.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/support/async_socket.h"
#include "tests/support/client_frames.h"
#include "tests/websocket_server/echo_host.h"

namespace {

using namespace nerlo;
using namespace nerlo::test;

// The next `failures` calls of one kind fail with `error`; the others are real.
struct Injected {
    static inline int failures = 0;
    static inline int error = 0;
    static inline int failed = 0;

    static bool FailNow() {
        if (failures == 0) return false;
        --failures;
        ++failed;
        errno = error;
        return true;
    }
    static ssize_t Recv(int fd, void* buffer, size_t length) {
        return FailNow() ? -1 : RealSocketCalls().recv(fd, buffer, length);
    }
    static ssize_t Send(int fd, const iovec* parts, int count) {
        return FailNow() ? -1 : RealSocketCalls().send(fd, parts, count);
    }
    static int Accept(int fd, sockaddr_in* peer) { return FailNow() ? -1 : RealSocketCalls().accept(fd, peer); }
};

class InterruptedCalls : public testing::Test {
  protected:
    // Makes the next `failures` calls of the member `call` fail with `error`.
    template <class Call>
    void Inject(Call SocketCalls::*call, Call replacement, int failures, int error) {
        Injected::failures = failures;
        Injected::error = error;
        Injected::failed = 0;
        calls_ = RealSocketCalls();
        calls_.*call = replacement;
        SetSocketCallsForTesting(&calls_);
    }
    void TearDown() override { SetSocketCallsForTesting(nullptr); }

    // An upgraded client and its session key.
    uint64_t Upgrade(EchoHost& host, RawClient& client) {
        client.Send(UpgradeRequest());
        EXPECT_EQ(client.Read(kUpgradeResponseSize).substr(0, 12), "HTTP/1.1 101");
        EXPECT_TRUE(PumpUntil([&] { return host.Count(WM_NWS_SESSION_CONNECTED) == 1; }));
        return host.Last(WM_NWS_SESSION_CONNECTED)->socketKey;
    }

    SocketCalls calls_{};
};

TEST_F(InterruptedCalls, InterruptedReceivesOnlyDelayTheMessage) {
    EchoHost host;
    host.Start();
    RawClient client(host.Port());
    Upgrade(host, client);
    Inject(&SocketCalls::recv, &Injected::Recv, 3, EINTR);
    const std::string frame = ClientFrame(0x1, "interrupted");
    client.Send(frame.substr(0, 5));
    ASSERT_TRUE(PumpUntil([] { return Injected::failed == 3; }));
    client.Send(frame.substr(5));
    ASSERT_TRUE(PumpUntil([&] { return host.Count(WM_NWS_RECV_DATA) == 1; }));
    EXPECT_EQ(host.Last(WM_NWS_RECV_DATA)->text, u"interrupted");
    EXPECT_EQ(client.Read(13), "\x81\x0binterrupted");
    EXPECT_EQ(host.Count(WM_NWS_SESSION_CLOSED), 0u);
}

TEST_F(InterruptedCalls, InterruptedSendsAreRetriedAndTheFrameGoesOutWhole) {
    EchoHost host;
    host.Start();
    RawClient client(host.Port());
    const uint64_t key = Upgrade(host, client);
    Inject(&SocketCalls::send, &Injected::Send, 2, EINTR);
    EXPECT_EQ(nws_SendDataByKey(host.Server(), key, u"retried"), 0);
    EXPECT_EQ(Injected::failed, 2);
    EXPECT_EQ(client.Read(9), "\x81\x07retried");
}

TEST_F(InterruptedCalls, SendRefusedForWantOfBuffersFailsAtOnceAndTheSessionGoesOn) {
    EchoHost host;
    host.Start(60000);  // a wait for room would be long; this fails on the first attempt
    RawClient client(host.Port());
    const uint64_t key = Upgrade(host, client);
    Inject(&SocketCalls::send, &Injected::Send, 1, ENOBUFS);
    EXPECT_EQ(nws_SendDataByKey(host.Server(), key, u"refused"), 4);
    EXPECT_EQ(Injected::failed, 1);
    const std::string session = "(127.0.0.1:" + std::to_string(client.LocalPort()) + ")";
    EXPECT_TRUE(host.LogHas("SendRawData> " + session + " Send() Fail, ErrCode = " + std::to_string(ENOBUFS)));
    EXPECT_TRUE(host.LogHas("SendData> " + session + " SendRawData() Fail, RetVal = -1"));
    // Nothing of the frame went out: the stream is intact and the next send arrives.
    EXPECT_EQ(nws_IsConnectedByKey(host.Server(), key), 1);
    EXPECT_EQ(nws_SendDataByKey(host.Server(), key, u"later"), 0);
    EXPECT_EQ(client.Read(7), "\x81\x05later");
}

TEST_F(InterruptedCalls, AcceptRefusedForWantOfBuffersPausesThenAcceptsTheClient) {
    EchoHost host;
    host.Start();
    Inject(&SocketCalls::accept, &Injected::Accept, 1, ENOBUFS);
    RawClient client(host.Port());
    ASSERT_TRUE(PumpUntil([] { return Injected::failed == 1; }));
    Upgrade(host, client);
    client.Send(ClientFrame(0x1, "accepted"));
    EXPECT_EQ(client.Read(10),
              "\x81\x08"
              "accepted");
}

}  // namespace
