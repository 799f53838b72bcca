// The asynchronous socket over real loopback connections: notification order,
// level-triggered reception, safety of closing inside a batch, fault injection.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nerlo/platform.h"
#include "platform/runtime/npx.h"
#include "platform/support/async_socket.h"
#include "tests/support/loopback.h"
#include "tests/support/pump.h"

namespace {

using nerlo::AsyncSocket;
using Client = nerlo::test::LoopbackClient;
using nerlo::test::PumpUntil;

// Sessions append here through a reference they keep, so a test declares its Events before the
// sessions that use it. Sessions given the same object share one log.
struct Events {
    std::vector<std::string> log;
    std::string data;
};

// Records each notification and reads at most readSize bytes for it, so a small readSize leaves
// input waiting and shows whether the rest is offered again.
class Session : public AsyncSocket {
  public:
    explicit Session(Events& events, int readSize = 4096) : events_(events), readSize_(readSize) {}
    std::function<void()> beforeReceive;

    void OnReceive(int errorCode) override {
        // The hook runs before the log entry and the read, so a test can act while this
        // notification is still being handled and its data is unread.
        if (beforeReceive) beforeReceive();
        events_.log.push_back("receive " + std::to_string(errorCode));
        std::string chunk(static_cast<size_t>(readSize_), '\0');
        int n = Receive(chunk.data(), readSize_);
        // End of stream (0) and failure (-1) add no data, but the notification is already in the
        // log.
        if (n > 0) events_.data.append(chunk.data(), static_cast<size_t>(n));
    }
    void OnClose(int errorCode) override {
        events_.log.push_back("close " + std::to_string(errorCode));
        // Closing here is what turns IsOpen() false, the condition several tests pump for.
        Close();
    }

  private:
    Events& events_;
    int readSize_;
};

class Listener : public AsyncSocket {
  public:
    std::function<void(int)> onAccept;
    uint32_t port = 0;

    Listener() {
        EXPECT_TRUE(Create());
        EXPECT_TRUE(Attach());
        EXPECT_TRUE(SetReuseAddress());
        // Port 0 lets the system pick a free port; GetSockName below reads back the number the
        // clients connect to.
        EXPECT_TRUE(Bind(0));
        EXPECT_TRUE(Listen(5));
        std::u16string address;
        EXPECT_TRUE(GetSockName(address, port));
    }
    void OnAccept(int errorCode) override {
        if (onAccept) onAccept(errorCode);
    }
};

// Accepts one connection into a new session.
std::unique_ptr<Session> AcceptOne(Listener& listener, Events& events, int readSize = 4096) {
    auto session = std::make_unique<Session>(events, readSize);
    bool accepted = false;
    // The handler captures this function's locals by reference, so it is removed before returning;
    // left in place, a later connection would write to a dead `accepted`.
    listener.onAccept = [&](int code) {
        EXPECT_EQ(code, 0);
        accepted = listener.Accept(*session);
    };
    PumpUntil([&] { return accepted; });
    EXPECT_TRUE(accepted);
    listener.onAccept = nullptr;
    return session;
}

TEST(AsyncSocket, ABurstOfWaitingConnectionsIsOfferedWithinOnePump) {
    Listener listener;  // a backlog of 5
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 5; ++i) clients.push_back(std::make_unique<Client>(listener.port));
    usleep(20000);  // every connection waits in the listen queue
    std::vector<std::unique_ptr<Session>> sessions;
    Events events;
    int offered = 0;
    listener.onAccept = [&](int code) {
        EXPECT_EQ(code, 0);
        ++offered;
        sessions.push_back(std::make_unique<Session>(events));
        EXPECT_TRUE(listener.Accept(*sessions.back()));
    };
    np_PumpMessages(1000);
    EXPECT_EQ(offered, 5) << "one notification per waiting connection, all in this pump";
    // The second pump shows that the count stopped because the queue was empty, not because the
    // first pump ended early.
    np_PumpMessages(0);
    EXPECT_EQ(offered, 5) << "and none once the queue is empty";
}

TEST(AsyncSocket, DataThenOrderlyCloseGivesReceiveThenClose0) {
    Listener listener;
    Events events;
    Client client(listener.port);
    auto session = AcceptOne(listener, events);
    // Data and close are both sent before the session is pumped again, so the log shows that the
    // data is reported ahead of the end of the stream.
    client.Send("hello");
    client.Close();
    PumpUntil([&] { return !session->IsOpen(); });
    EXPECT_EQ(events.data, "hello");
    EXPECT_EQ(events.log, (std::vector<std::string>{"receive 0", "close 0"}));
}

TEST(AsyncSocket, ResetGivesCloseWithTheErrorCode) {
    Listener listener;
    Events events;
    Client client(listener.port);
    auto session = AcceptOne(listener, events);
    client.Reset();
    PumpUntil([&] { return !session->IsOpen(); });
    // A reset without data gives the close entry alone, with no receive before it.
    EXPECT_EQ(events.log, (std::vector<std::string>{"close " + std::to_string(ECONNRESET)}));
}

TEST(AsyncSocket, UnreadDataIsOfferedAgainUntilReadThenClose) {
    Listener listener;
    Events events;
    Client client(listener.port);
    auto session = AcceptOne(listener, events, 1);  // one byte per notification
    client.Send("abcdef");
    client.Close();
    PumpUntil([&] { return !session->IsOpen(); });
    EXPECT_EQ(events.data, "abcdef");
    // Six bytes at one per notification make six receive entries, and the close is the seventh.
    ASSERT_EQ(events.log.size(), 7u);
    EXPECT_EQ(events.log.back(), "close 0");
}

TEST(AsyncSocket, ReceiveOfZeroBytesAndEndOfStream) {
    Listener listener;
    Events events;
    Client client(listener.port);
    auto session = AcceptOne(listener, events);
    char byte;
    EXPECT_EQ(session->Receive(&byte, 0), 0);
    // The peer is connected but has sent nothing, so this must be told apart from the end of the
    // stream, which returns 0.
    EXPECT_EQ(session->Receive(&byte, 1), -1);
    EXPECT_EQ(AsyncSocket::LastError(), nerlo::kWouldBlock);
    client.Close();
    int n = -1;
    // Receive is polled directly, without pumping, so OnClose does not close the session before
    // the end of the stream is read. The wait is bounded at 200 tries of 5 ms, about one second.
    for (int i = 0; i < 200 && n != 0; ++i) {
        n = session->Receive(&byte, 1);
        if (n != 0) usleep(5000);
    }
    EXPECT_EQ(n, 0);
    EXPECT_EQ(session->Receive(&byte, 1), 0);  // the end stays the end, never would-block
}

TEST(AsyncSocket, SendToAClosedPeerFailsWithoutSigpipe) {
    Listener listener;
    Events events;
    auto client = std::make_unique<Client>(listener.port);
    auto session = AcceptOne(listener, events);
    client->Reset();
    std::string big(1 << 16, 'x');
    int result = 0;
    // A send may succeed before the reset is noticed, so up to 50 blocks of 64 KiB are tried.
    // SIGPIPE's default action would end the test process, so reaching the checks below is part of
    // the test.
    for (int i = 0; i < 50 && result >= 0; ++i) result = session->Send(big.data(), int(big.size()));
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(AsyncSocket::LastError() == EPIPE || AsyncSocket::LastError() == ECONNRESET);
}

TEST(AsyncSocket, NothingReachesASocketDeletedByAnEarlierHandlerOfTheBatch) {
    Listener listener;
    Events eventsA;
    Events eventsB;
    Client clientA(listener.port);
    auto a = AcceptOne(listener, eventsA);
    Client clientB(listener.port);
    auto b = AcceptOne(listener, eventsB);
    // Whichever handler runs first deletes the other session, then accepts a third
    // connection, whose descriptor may reuse the deleted one's number.
    Client clientC(listener.port);
    clientC.Send("c");
    Events eventsC;
    std::unique_ptr<Session> c;
    auto killOther = [&](std::unique_ptr<Session>& other) {
        // The surviving session's hook finds the other already gone if it runs again, so the third
        // connection is accepted once.
        if (!other) return;
        other.reset();
        c = std::make_unique<Session>(eventsC);
        usleep(20000);  // let clientC's connection and byte arrive
        ASSERT_TRUE(listener.Accept(*c));
    };
    // Each hook deletes the other session, not the one whose OnReceive is running, so the caller
    // stays valid when the hook returns.
    a->beforeReceive = [&] { killOther(b); };
    b->beforeReceive = [&] { killOther(a); };
    clientA.Send("a");
    clientB.Send("b");
    usleep(20000);  // both ready in one batch
    np_PumpMessages(100);
    // The survivor logs one receive after its hook returns; the deleted session would add a second
    // entry if its waiting event were still delivered.
    EXPECT_EQ(eventsA.log.size() + eventsB.log.size(), 1u);
    EXPECT_TRUE(eventsC.log.empty());  // stale events never reach the new socket
    ASSERT_TRUE(c);
    PumpUntil([&] { return !eventsC.data.empty(); });
    EXPECT_EQ(eventsC.data, "c");
}

int g_acceptCalls = 0;
// Fails without calling the real accept, so the connection stays in the listen queue and can be
// offered again later.
int AcceptOutOfDescriptors(int, sockaddr_in*) {
    ++g_acceptCalls;
    errno = EMFILE;
    return -1;
}

// The pause runs on real time: a test clock set back meanwhile (an hour here)
// must not stretch it.
class FailingAccept : public testing::TestWithParam<int64_t> {};

TEST_P(FailingAccept, PausesTheListenerInsteadOfSpinning) {
    Listener listener;
    int notifications = 0;
    Events events;
    Session session(events);
    listener.onAccept = [&](int) {
        ++notifications;
        EXPECT_FALSE(listener.Accept(session));
        EXPECT_EQ(AsyncSocket::LastError(), EMFILE);
    };
    nerlo::SocketCalls calls = nerlo::RealSocketCalls();
    // The other calls stay real. The table is a local, so it is uninstalled below before it goes
    // out of scope.
    calls.accept = AcceptOutOfDescriptors;
    nerlo::SetSocketCallsForTesting(&calls);
    Client client(listener.port);
    for (int i = 0; i < 20; ++i) np_PumpMessages(1);
    nerlo::SetSocketCallsForTesting(nullptr);
    // The connection stays waiting through all 20 pumps, so without the pause the listener would
    // be notified repeatedly.
    EXPECT_EQ(notifications, 1);
    npx_SetTickOffsetForTesting(GetParam());
    // After the pause the waiting connection is offered again and accepted.
    listener.onAccept = [&](int) { EXPECT_TRUE(listener.Accept(session)); };
    PumpUntil([&] { return session.IsOpen(); });
    // The offset is put back to 0 so that it does not carry over into later tests.
    npx_SetTickOffsetForTesting(0);
    EXPECT_TRUE(session.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(AsyncSocket, FailingAccept, testing::Values(0, -3600 * 1000),
                         [](const testing::TestParamInfo<int64_t>& info) {
                             // Every nonzero offset gets the same name, and gtest needs unique
                             // ones, so another nonzero value needs its own name here.
                             return info.param == 0 ? std::string("SteadyClock") : std::string("ClockSetBack");
                         });

TEST(AsyncSocket, LastErrorIsSavedAtTheFailingCall) {
    AsyncSocket socket;
    char byte;
    // The socket was not created or connected, so the call fails with ENOTCONN rather than
    // would-block.
    EXPECT_EQ(socket.Receive(&byte, 1), -1);
    EXPECT_EQ(AsyncSocket::LastError(), ENOTCONN);
    errno = 0;  // a log write in between must not change what LastError reads
    EXPECT_EQ(AsyncSocket::LastError(), ENOTCONN);
}

}  // namespace
