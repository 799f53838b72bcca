// The listening socket and its registry over real loopback connections, for the
// profiles of both libraries: start results and lines, stop with every flag
// combination, the sweep of long-closed sessions, lookups, closing paths.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "nerlo/server_events.h"
#include "tests/server_core/test_support.h"

namespace nerlo {
namespace {

using test::Client;
using test::Library;
using test::TestServer;

// Matches a whole line, level prefix included, so a right text logged at another level counts as
// missing.
bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The start index is clamped to the size, so a log with fewer lines than before gives an empty
// result instead of an iterator past the end. Tests take Log().size() before an action and pass it
// here to see just the lines that action wrote.
std::vector<std::string> Since(const std::vector<std::string>& lines, size_t from) {
    return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())),
                                    lines.end());
}

std::string Addr(uint32_t port) {
    return "127.0.0.1:" + std::to_string(port);
}

// The two libraries post the closed event under different message numbers, so tests that run for
// both have to pick the number by library.
uint32_t ClosedMessage(Library library) {
    return library == Library::WebSocket ? WM_NWS_SESSION_CLOSED : WM_NTS_SESSION_CLOSED;
}

// The parameter is the library whose profile the server runs with. Where the libraries differ, a
// test branches on GetParam() and spells out both results.
class Registry : public ::testing::TestWithParam<Library> {};

// The printed form of Library becomes the suffix of each test name, so it has to stay unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Libraries, Registry, ::testing::Values(Library::WebSocket, Library::Tcp),
                         ::testing::PrintToStringParamName());

TEST_P(Registry, StartListensAndWritesItsLines) {
    TestServer s(GetParam());
    const size_t before = s.Log().size();
    EXPECT_EQ(s.svr().Start(0), 0);
    const std::string port = std::to_string(s.port());
    std::vector<std::string> expected;
    // The version line is expected from the WebSocket profile only, ahead of the socket lines.
    if (GetParam() == Library::WebSocket) expected.push_back("[DEBUG] StartServerSocket> Version = 20, 5, 18, 1");
    expected.push_back("[INFO ] StartServerSocket> socket() Success");
    expected.push_back("[INFO ] StartServerSocket> Attach() Success");
    // Both profiles log the same text here but at different levels, and the level is part of the
    // compared line.
    expected.push_back(GetParam() == Library::WebSocket
                           ? "[INFO ] StartServerSocket> SetSockOpt(SO_REUSEADDR) Success"
                           : "[DEBUG] StartServerSocket> SetSockOpt(SO_REUSEADDR) Success");
    expected.push_back("[INFO ] StartServerSocket> Bind(" + port + ") Success");
    expected.push_back("[DEBUG] StartServerSocket> Listen() Success");
    // The whole list is compared, so an extra line, a missing one or a changed order fails, which
    // a check with Has would let through.
    EXPECT_EQ(Since(s.Log(), before), expected);
    auto client = s.Connect();
    EXPECT_EQ(s.svr().GetSessionCount(), 1);
}

TEST_P(Registry, StartWithoutAPortGivesOne) {
    TestServer s(GetParam());
    // Start(0) elsewhere keeps the port already set. Here that port is cleared as well, so neither
    // the argument nor the setting names one and the result is 1 before a socket is opened.
    s.listener().SetBindPortNo(0);
    EXPECT_EQ(s.listener().StartServerSocket(0), 1);
    EXPECT_FALSE(s.listener().IsOpen());
    EXPECT_TRUE(Has(s.Log(), "[ERROR] StartServerSocket> Bind Port is Not Set, m_nBindPortNo = 0"));
}

TEST_P(Registry, PortInUseGivesThreeAndNeverListensElsewhere) {
    TestServer first(GetParam());
    TestServer second(GetParam());
    ASSERT_EQ(first.svr().Start(0), 0);
    const std::string port = std::to_string(first.port());
    // The port is passed explicitly, so the second server aims at the one the first is listening
    // on. The expected result is 3, with no fallback to some other port.
    EXPECT_EQ(second.svr().Start(static_cast<int32_t>(first.port())), 3);
    const std::vector<std::string> lines = second.Log();
    const std::string code = std::to_string(EADDRINUSE);
    EXPECT_TRUE(Has(lines, "[ERROR] StartServerSocket> Bind(" + port + ") Fail, ErrCode = " + code));
    EXPECT_TRUE(Has(lines, "[INFO ] LogLastErrorText> " + std::string(std::strerror(EADDRINUSE))));
    // The wording and level are shared, but the Tcp profile logs this line under InitServerSocket.
    EXPECT_TRUE(Has(lines, GetParam() == Library::WebSocket
                               ? "[INFO ] StartServerSocket> Listen() Fail, ErrCode = " + code
                               : "[INFO ] InitServerSocket> Listen() Fail, ErrCode = " + code));
    // The loop runs on in between (the host goes on); once the port is free the
    // same listener binds, listens and accepts.
    test::PumpBriefly();
    // Close flag 1 with fire flag 0 deletes the first server's sessions without events, and its
    // listener gives the port back.
    first.svr().Stop(1, 0);
    // The 0 keeps the port from the failed start, which is why the client below connects to
    // first.port().
    EXPECT_EQ(second.svr().Start(0), 0);
    Client client(first.port());
    EXPECT_TRUE(client.Connected());
    // A bare Client is connected once the kernel has queued it. The session exists only after the
    // loop has run and accepted it, so the count has to be waited for.
    test::PumpUntil([&] { return second.svr().GetSessionCount() == 1; });
    EXPECT_EQ(second.svr().GetSessionCount(), 1);
}

TEST_P(Registry, PortOutsideTheTcpRangeGivesThreeAndListensNowhere) {
    TestServer s(GetParam());
    const uint32_t free = test::FreePort();
    // Both values equal the free port modulo 65536. With 40000 they are 105536 and -25536, and
    // cutting either to 16 bits gives 40000 again, so a start that merely truncated the value
    // would listen there.
    for (int32_t port : {static_cast<int32_t>(free + 65536), static_cast<int32_t>(free) - 65536}) {
        SCOPED_TRACE(port);
        EXPECT_EQ(s.svr().Start(port), 3);
        // The log shows the port as it was asked for, sign included, with EINVAL as the error.
        EXPECT_TRUE(Has(s.Log(), "[ERROR] StartServerSocket> Bind(" + std::to_string(port) +
                                     ") Fail, ErrCode = " + std::to_string(EINVAL)));
        Client client(free);  // the port the value would have been cut to
        EXPECT_FALSE(client.Connected());
    }
    // The two refused starts must leave the listener usable: the same port in its proper range
    // still starts.
    EXPECT_EQ(s.svr().Start(static_cast<int32_t>(free)), 0);
}

TEST_P(Registry, StartAgainWithoutStopKeepsListening) {
    TestServer s(GetParam());
    ASSERT_EQ(s.svr().Start(0), 0);
    // The existing socket is reused: its second bind fails, and it goes on listening.
    EXPECT_EQ(s.svr().Start(0), 0);
    // Binding a socket that is already bound gives EINVAL. Start logs that as an error and still
    // returns 0, so the return value alone does not tell that a bind succeeded.
    EXPECT_TRUE(Has(s.Log(), "[ERROR] StartServerSocket> Bind(" + std::to_string(s.port()) +
                                 ") Fail, ErrCode = " + std::to_string(EINVAL)));
    Client client(s.port());
    EXPECT_TRUE(client.Connected());
    test::PumpUntil([&] { return s.svr().GetSessionCount() == 1; });
    EXPECT_EQ(s.svr().GetSessionCount(), 1);
}

TEST_P(Registry, StartOnAnotherPortWhileListeningMovesTheListener) {
    TestServer s(GetParam());
    ASSERT_EQ(s.svr().Start(0), 0);
    // This session is accepted on the old port and has to outlive the move of the listener.
    auto first = s.Connect();
    const uint32_t other = test::FreePort();
    const size_t before = s.Log().size();
    EXPECT_EQ(s.svr().Start(static_cast<int32_t>(other)), 0);
    const std::vector<std::string> lines = Since(s.Log(), before);
    // The line names both ports: the one the closed socket was bound to and the one now set.
    // s.port() does not follow the move, so it still stands for the old port here and below.
    EXPECT_TRUE(Has(lines, "[INFO ] StartServerSocket> Close Socket Bound To Port " + std::to_string(s.port()) +
                               ", m_nBindPortNo = " + std::to_string(other)));
    EXPECT_TRUE(Has(lines, "[INFO ] StartServerSocket> socket() Success"));
    EXPECT_TRUE(Has(lines, "[INFO ] StartServerSocket> Bind(" + std::to_string(other) + ") Success"));
    Client old(s.port());
    EXPECT_FALSE(old.Connected());
    Client moved(other);
    EXPECT_TRUE(moved.Connected());
    // Two sessions are expected: the one accepted before the move and the one that came in on the
    // new port.
    test::PumpUntil([&] { return s.svr().GetSessionCount() == 2; });
    EXPECT_EQ(s.svr().GetSessionCount(), 2) << "the session of the old port stays";
}

TEST_P(Registry, StartOnAnotherPortThatIsTakenGivesThree) {
    TestServer s(GetParam());
    TestServer holder(GetParam());
    ASSERT_EQ(s.svr().Start(0), 0);
    ASSERT_EQ(holder.svr().Start(0), 0);
    // A move that fails does not fall back: the result is 3 and the old port is closed too, so the
    // caller has to start again to listen anywhere.
    EXPECT_EQ(s.svr().Start(static_cast<int32_t>(holder.port())), 3);
    Client old(s.port());
    EXPECT_FALSE(old.Connected()) << "no success is reported for a port nobody asked for";
}

TEST(RegistryStart, NoSocketGivesTwo) {
    TestServer s(Library::WebSocket);
    // A start and stop first: the log file is open, and a later start must make a new socket.
    ASSERT_EQ(s.svr().Start(0), 0);
    s.svr().Stop(1, 0);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // dup returns the lowest free descriptor number. The limit is one above the highest number
    // allowed, so setting it to that value leaves no number for a new socket. If dup gives 12, a
    // limit of 12 permits 0 to 11, all in use, and socket() fails with EMFILE.
    int lowestFree = dup(0);
    ASSERT_GE(lowestFree, 0);
    close(lowestFree);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    // The result is stored and checked only after the limit is restored. An assertion that
    // returned in between would leave the rest of the test process unable to open files.
    const uint16_t result = s.svr().Start(0);
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(result, 2);
    EXPECT_TRUE(Has(s.Log(), "[ERROR] StartServerSocket> socket() Fail, ErrCode = " + std::to_string(EMFILE)));
    // With descriptors available again the same listener starts, so a failed socket() must leave
    // no state behind that blocks a later start.
    EXPECT_EQ(s.svr().Start(0), 0);
}

TEST_P(Registry, RestartTakesTheNewPort) {
    TestServer s(GetParam());
    ASSERT_EQ(s.svr().Start(0), 0);
    s.svr().Stop(0, 0);
    const uint32_t other = test::FreePort();
    EXPECT_EQ(s.svr().Start(static_cast<int32_t>(other)), 0);
    // After a stop there is no bound socket to close, so a new port is simply set, with this line
    // in place of the Close Socket line of a move while listening.
    EXPECT_TRUE(Has(s.Log(), "[DEBUG] StartServerSocket> Set m_nBindPortNo = " + std::to_string(other)));
    Client old(s.port());
    EXPECT_FALSE(old.Connected());
    Client moved(other);
    EXPECT_TRUE(moved.Connected());
}

TEST_P(Registry, StopWithEveryFlagCombination) {
    const bool tcp = GetParam() == Library::Tcp;
    // The value 2 is there to tell "equal to 1" from "not zero", the point on which the flags and
    // the libraries differ.
    for (int16_t closeFlag : {0, 1, 2}) {
        for (int16_t fireFlag : {0, 1, 2}) {
            SCOPED_TRACE("close " + std::to_string(closeFlag) + " fire " + std::to_string(fireFlag));
            TestServer s(GetParam());
            ASSERT_EQ(s.svr().Start(0), 0);
            auto a = s.Connect();
            auto b = s.Connect();
            auto c = s.Connect();
            s.SessionOf(*c)->CloseSession(0);  // closed before the stop: no event for it
            test::PumpBriefly();
            s.host().Clear();
            EXPECT_EQ(s.svr().Stop(closeFlag, fireFlag), 0);
            // The loop runs before the events are counted, so an event that arrives late is also
            // caught in the cases that expect none.
            test::PumpBriefly();
            // Only close flag 1 deletes the sessions, and 2 acts like 0. Events need that deletion
            // as well as the fire flag, which must be 1 for WebSocket but merely non-zero for Tcp.
            // Close 1 with fire 2 thus fires for Tcp and stays silent for WebSocket, and close 0
            // with fire 1 is silent for both.
            const bool deletes = closeFlag == 1;
            const bool fires = deletes && (fireFlag == 1 || (tcp && fireFlag != 0));
            const auto closed = s.Blocks(ClosedMessage(GetParam()));
            // Two events are expected, for a and b. This is an ASSERT because the blocks are
            // indexed next.
            ASSERT_EQ(closed.size(), fires ? 2u : 0u);
            if (fires) {  // each closed block counts the sessions still open after it
                EXPECT_EQ(test::ReadI32(closed[0], 216), 1);
                EXPECT_EQ(test::ReadI32(closed[1], 216), 0);
            }
            // Without deletion all three sessions stay registered, while the session count is 2
            // because it leaves out the closed c.
            EXPECT_EQ(s.listener().CountRegisteredSessions(), deletes ? 0 : 3);
            EXPECT_EQ(s.svr().GetSessionCount(), deletes ? 0 : 2);
            // The WebSocket profile writes this line at error level on every stop here, successful
            // ones included, and the Tcp profile does not write it.
            EXPECT_EQ(Has(s.Log(), "[ERROR] StopServerSocket> Call Close, m_nBindPortNo = " + std::to_string(s.port())),
                      !tcp);
            Client late(s.port());
            EXPECT_FALSE(late.Connected());  // nothing listens any more
            // A stop that does not delete ends only the listening. Sessions already accepted
            // remain connected.
            if (!deletes) {
                EXPECT_EQ(s.SessionOf(*a)->ConnectFlag(), 1);
            }
        }
    }
}

TEST(RegistrySweep, DueOnlyAfterMoreThan5000MsUnsigned) {
    struct Case {
        uint32_t closed;
        uint32_t now;
        bool due;
    };
    // Elapsed time is now minus closed in 32 bits, so it survives the wrap: 0x388 - 0xFFFFF000 is
    // 0x1388, or 5000, which is not yet due. For 4000 - 5000 the result is 4294966296, far above
    // the limit, so such a session is due at once.
    const Case cases[] = {
        {1000, 6000, false},
        {1000, 6001, true},
        {0, 0, false},
        {0xFFFFF000u, 0x00000388u, false},  // 5000 across the wrap
        {0xFFFFF000u, 0x00000389u, true},   // 5001 across the wrap
        {0xFFFFFFFFu, 0x00001388u, true},   // 5001
        {5000, 4000, true},                 // a tick before the close reads as long ago
    };
    // The function takes the current tick first, while the table lists the closing tick first.
    for (const Case& c : cases) EXPECT_EQ(IsSweepDue(c.now, c.closed), c.due) << c.closed << " " << c.now;
}

TEST_P(Registry, EachAcceptSweepsAtMostTheFirstLongClosedSession) {
    TestServer s(GetParam());
    ASSERT_EQ(s.svr().Start(0), 0);
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 4; ++i) clients.push_back(s.Connect());
    std::vector<uint64_t> keys;
    for (const auto& client : clients) keys.push_back(s.SessionOf(*client)->SocketKey());
    // A recently closed session at the front must not stop the search: the sweep has to go past it
    // to the next one that is due.
    s.SessionOf(*clients[0])->CloseSession(0);  // closed just now: passed over
    for (size_t i = 1; i < 4; ++i) {
        test::CountingSession* session = s.SessionOf(*clients[i]);
        session->CloseSession(0);
        // The close records its own tick, so setting it back must come after CloseSession. An age
        // of 6000 ms is over the 5000 ms limit without waiting for it.
        session->SetClosedTick(npx_GetTickCount() - 6000);  // closed long ago
    }
    auto fifth = s.Connect();
    EXPECT_NE(s.listener().GetTcpCltSocketByKey(keys[0]), nullptr);
    EXPECT_EQ(s.listener().GetTcpCltSocketByKey(keys[1]), nullptr);
    EXPECT_NE(s.listener().GetTcpCltSocketByKey(keys[2]), nullptr);
    EXPECT_TRUE(Has(s.Log(), "[DEBUG] ClearClosedSocket> Find Closed Client Socket, Remote(" +
                                 Addr(clients[1]->LocalPort()) + ") Local(" + Addr(s.port()) + ")"));
    // One session was added and one swept, so the four stay four. Sweeping all three due sessions
    // at once would give 2.
    EXPECT_EQ(s.listener().CountRegisteredSessions(), 4);
    auto sixth = s.Connect();
    EXPECT_EQ(s.listener().GetTcpCltSocketByKey(keys[2]), nullptr);
    EXPECT_NE(s.listener().GetTcpCltSocketByKey(keys[3]), nullptr);
    EXPECT_EQ(s.listener().CountRegisteredSessions(), 4);
    // Only the fifth and sixth are open. The closed sessions 0 and 3 are still registered, which
    // makes up the 4 above.
    EXPECT_EQ(s.svr().GetSessionCount(), 2);
}

TEST_P(Registry, SweepAcrossTheTickWrap) {
    TestServer s(GetParam());
    test::TestClock clock;
    ASSERT_EQ(s.svr().Start(0), 0);
    // This puts the clock about 300 ms before the wrap. If the close falls on 0xFFFFFED3, adding
    // 3000 gives tick 2699 and an age of 3000, so the session stays. Adding 7000 gives 6699 and an
    // age of 7000, so it is swept.
    clock.SetTickNear(0xFFFFFFFFu - 300);
    auto early = s.Connect();
    auto later = s.Connect();
    const uint64_t earlyKey = s.SessionOf(*early)->SocketKey();
    s.SessionOf(*early)->CloseSession(0);
    const uint32_t closedAt = s.SessionOf(*early)->ClosedTick();
    clock.SetTickNear(closedAt + 3000);  // past the wrap, 3 s later
    auto third = s.Connect();
    EXPECT_NE(s.listener().GetTcpCltSocketByKey(earlyKey), nullptr);
    clock.SetTickNear(closedAt + 7000);
    auto fourth = s.Connect();
    EXPECT_EQ(s.listener().GetTcpCltSocketByKey(earlyKey), nullptr);
    // Four sessions were accepted and only the early one was swept. The other three are still
    // open, and age plays no part for them.
    EXPECT_EQ(s.listener().CountRegisteredSessions(), 3);
}

TEST_P(Registry, ClosedSessionsAreFoundButNotCounted) {
    TestServer s(GetParam());
    ASSERT_EQ(s.svr().Start(0), 0);
    auto a = s.Connect();
    auto b = s.Connect();
    test::CountingSession* session = s.SessionOf(*a);
    const uint64_t key = session->SocketKey();
    session->CloseSession(0);
    // The lookup returns closed sessions too, so a caller that wants a live one has to look at
    // ConnectFlag.
    EXPECT_EQ(s.listener().GetTcpCltSocket(u"127.0.0.1", static_cast<int32_t>(a->LocalPort())), session);
    EXPECT_EQ(s.listener().GetTcpCltSocketByKey(key), session);
    EXPECT_EQ(session->ConnectFlag(), 0);
    EXPECT_EQ(s.svr().GetSessionCount(), 1);
    const std::string port = std::to_string(a->LocalPort());
    // The port matches and only the address differs, so both have to agree. A null address, port
    // -1 and key 0 also end in a null result.
    EXPECT_EQ(s.listener().GetTcpCltSocket(u"127.0.0.2", static_cast<int32_t>(a->LocalPort())), nullptr);
    EXPECT_EQ(s.listener().GetTcpCltSocket(nullptr, static_cast<int32_t>(a->LocalPort())), nullptr);
    EXPECT_EQ(s.listener().GetTcpCltSocket(u"127.0.0.1", -1), nullptr);
    EXPECT_EQ(s.listener().GetTcpCltSocketByKey(0), nullptr);
    const std::vector<std::string> lines = s.Log();
    EXPECT_TRUE(Has(lines, "[DEBUG] GetTcpCltSocket> Find Client Socket, IP = 127.0.0.1, Port = " + port));
    EXPECT_TRUE(Has(lines, "[ERROR] GetTcpCltSocket> Can't Find Client Socket, IP = 127.0.0.2, Port = " + port));
    EXPECT_TRUE(Has(lines, "[DEBUG] GetTcpCltSocketByKey> Find Client Socket, IP = 127.0.0.1, Port = " + port));
    EXPECT_TRUE(Has(lines, "[ERROR] GetTcpCltSocketByKey> Can't Find Client Socket, nSocketKey = 0"));
}

TEST_P(Registry, LookupByAddressPrefersTheOpenSession) {
    TestServer s(GetParam());
    ASSERT_EQ(s.svr().Start(0), 0);
    auto first = s.Connect("127.0.0.1", test::FreePort());
    const uint32_t port = first->LocalPort();
    test::CountingSession* old = s.SessionOf(*first);
    old->CloseSession(0);
    // The same remote address and port again, to another local address of the server.
    auto second = s.Connect("127.0.0.2", port);
    ASSERT_TRUE(second->Connected());
    CNTcpCltSocket* found = s.listener().GetTcpCltSocket(u"127.0.0.1", static_cast<int32_t>(port));
    ASSERT_NE(found, nullptr);
    EXPECT_NE(found, old);
    EXPECT_EQ(found->ConnectFlag(), 1);
    // Both sessions share the remote address and port, so the local address is what proves that
    // the second one was found.
    EXPECT_EQ(found->LocalIpAddr(), u"127.0.0.2");
    found->CloseSession(0);  // both closed: the first in acceptance order
    EXPECT_EQ(s.listener().GetTcpCltSocket(u"127.0.0.1", static_cast<int32_t>(port)), old);
}

TEST_P(Registry, LookupsAndTheCountForgetDeletedSessions) {
    TestServer s(GetParam());
    ASSERT_EQ(s.svr().Start(0), 0);
    auto a = s.Connect();
    auto b = s.Connect();
    // The key and the port are kept as values, because the stop below deletes the sessions and a
    // pointer to one would dangle.
    const uint64_t keyA = s.SessionOf(*a)->SocketKey();
    const auto portB = static_cast<int32_t>(b->LocalPort());
    EXPECT_EQ(s.svr().GetSessionCount(), 2);
    s.SessionOf(*a)->CloseSession(0);
    EXPECT_EQ(s.svr().GetSessionCount(), 1);
    EXPECT_EQ(s.listener().GetTcpCltSocketByKey(keyA)->ConnectFlag(), 0) << "closed, still found";
    s.listener().StopServerSocket(1, 0);
    EXPECT_EQ(s.svr().GetSessionCount(), 0);
    EXPECT_EQ(s.listener().GetTcpCltSocketByKey(keyA), nullptr);
    EXPECT_EQ(s.listener().GetTcpCltSocket(u"127.0.0.1", portB), nullptr);
    // The registry must be usable again after it was emptied, with counts and lookups that see
    // only the new session.
    ASSERT_EQ(s.svr().Start(0), 0);
    auto c = s.Connect();
    EXPECT_EQ(s.svr().GetSessionCount(), 1);
    EXPECT_EQ(s.listener().GetTcpCltSocket(u"127.0.0.1", static_cast<int32_t>(c->LocalPort())), s.SessionOf(*c));
}

TEST_P(Registry, KeysAreNeverReused) {
    TestServer s(GetParam());
    ASSERT_EQ(s.svr().Start(0), 0);
    std::vector<uint64_t> keys;
    for (int i = 0; i < 3; ++i) {
        auto client = s.Connect();
        test::CountingSession* session = s.SessionOf(*client);
        keys.push_back(session->SocketKey());
        session->CloseSession(0);
        // Each round makes its session due, so the next accept removes it. Keys must go on rising
        // even though earlier sessions are gone from the registry.
        session->SetClosedTick(npx_GetTickCount() - 6000);  // swept by the next accept
    }
    auto last = s.Connect();
    keys.push_back(s.SessionOf(*last)->SocketKey());
    // Strictly rising keys rule out reuse. A key held for a swept session therefore finds nothing
    // and can never lead to a newer session.
    for (size_t i = 1; i < keys.size(); ++i) EXPECT_GT(keys[i], keys[i - 1]);
    EXPECT_GT(keys[0], 0u);
    EXPECT_EQ(s.listener().GetTcpCltSocketByKey(keys[0]), nullptr);  // swept: its key finds nothing
}

TEST_P(Registry, CloseSessionFiresByTheLibrarysFlagRuleAndOnlyOnce) {
    const bool tcp = GetParam() == Library::Tcp;
    // The value -1 checks that the Tcp rule is "not zero" rather than "above zero". WebSocket
    // fires for 1 alone.
    for (int16_t flag : {0, 1, 2, -1}) {
        SCOPED_TRACE(flag);
        TestServer s(GetParam());
        ASSERT_EQ(s.svr().Start(0), 0);
        auto client = s.Connect();
        test::CountingSession* session = s.SessionOf(*client);
        EXPECT_EQ(session->CloseSession(flag), 0);
        // Flag 1 would fire for either library on an open session, so this call shows that the
        // first close settles whether an event is sent. It still returns 0.
        EXPECT_EQ(session->CloseSession(1), 0);  // already closed: nothing more
        test::PumpBriefly();
        const bool fires = flag == 1 || (tcp && flag != 0);
        EXPECT_EQ(s.host().Count(ClosedMessage(GetParam())), fires ? 1u : 0u);
        // The release count reaches 2 although the socket is closed once, so release code has to
        // bear running twice on the same session.
        EXPECT_EQ(session->releaseCalls(), 2);
        const std::vector<std::string> lines = s.Log();
        const std::string closeLine = "[INFO ] CloseSession> (" + Addr(client->LocalPort()) + ") Close Socket.";
        EXPECT_EQ(std::count(lines.begin(), lines.end(), closeLine), 1);
        EXPECT_EQ(Has(lines, "[INFO ] HandleSessionClosedEvent> Call FireSessionClosed()"), fires);
        // The empty result also means that the server sent no bytes of its own before it closed.
        EXPECT_EQ(client->ReadUntilClosed(), "");  // the peer sees the close
    }
}

TEST_P(Registry, PeerCloseAndResetCloseTheSessionWithTheClosedEvent) {
    const bool tcp = GetParam() == Library::Tcp;
    TestServer s(GetParam());
    ASSERT_EQ(s.svr().Start(0), 0);
    auto polite = s.Connect();
    auto rude = s.Connect();
    test::CountingSession* politeSession = s.SessionOf(*polite);
    test::CountingSession* rudeSession = s.SessionOf(*rude);
    const uint32_t politePort = polite->LocalPort();
    const uint32_t rudePort = rude->LocalPort();
    polite->Send("12345");
    polite->Close();
    test::PumpUntil([&] { return politeSession->ConnectFlag() == 0; });
    EXPECT_EQ(politeSession->receivedBytes(), 5u);  // the data came before the close
    test::PumpBriefly();
    EXPECT_EQ(s.host().Count(ClosedMessage(GetParam())), 1u);
    // The messages of the ordinary close are dropped so that the order checked below belongs to
    // the reset alone.
    s.host().Clear();
    rude->Reset();
    test::PumpUntil([&] { return rudeSession->ConnectFlag() == 0; });
    // The connect flag can drop before the host has its messages, so the loop gets another turn
    // before they are read.
    test::PumpBriefly();
    const std::vector<std::string> lines = s.Log();
    EXPECT_TRUE(
        Has(lines, "[INFO ] OnClose> (" + Addr(politePort) + ") OnClose() Funcation is Called, nErrorCode = 0"));
    EXPECT_TRUE(Has(lines, "[INFO ] OnClose> (" + Addr(rudePort) +
                               ") OnClose() Funcation is Called, nErrorCode = " + std::to_string(ECONNRESET)));
    std::vector<uint32_t> order;
    for (const auto& m : s.host().messages()) order.push_back(m.message);
    // On a reset the Tcp profile sends the closed event first and the socket error second.
    // WebSocket sends the closed event alone, and the error code shows only in its log.
    if (tcp) {
        ASSERT_EQ(order, (std::vector<uint32_t>{WM_NTS_SESSION_CLOSED, WM_NTS_SOCKET_ERROR}));
        const auto& error = s.host().messages()[1].block;
        // In the error block the code is read at offset 140 and the text from offset 144, in a
        // field of 257 bytes.
        EXPECT_EQ(test::ReadI32(error, 140), ECONNRESET);
        EXPECT_EQ(test::ReadText(error, 144, 257), "Failed OnClose (" + Addr(rudePort) + ")");
    } else {
        EXPECT_EQ(order, (std::vector<uint32_t>{WM_NWS_SESSION_CLOSED}));
    }
    EXPECT_EQ(s.listener().CountRegisteredSessions(), 2);  // closed sessions stay until swept
}

TEST_P(Registry, AcceptNotificationWithAnErrorAcceptsNothing) {
    TestServer s(GetParam());
    ASSERT_EQ(s.svr().Start(0), 0);
    // The handler is called directly with an error code. No client is connecting, so whatever it
    // registers or reports comes from the error path.
    s.listener().OnAccept(ECONNABORTED);
    test::PumpBriefly();
    EXPECT_TRUE(
        Has(s.Log(), "[INFO ] OnAccept> OnAccept() Function is Called, nErrorCode = " + std::to_string(ECONNABORTED)));
    if (GetParam() == Library::Tcp) {
        const auto errors = s.Blocks(WM_NTS_SOCKET_ERROR);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(test::ReadI32(errors[0], 140), ECONNABORTED);
        EXPECT_EQ(test::ReadText(errors[0], 144, 257), "Failed OnAccept");
    } else {
        // The WebSocket profile reports a failed accept notification in the log only.
        EXPECT_TRUE(s.host().messages().empty());
    }
    EXPECT_EQ(s.listener().CountRegisteredSessions(), 0);
}

// The replacement accept is a plain function without captured state, so the number of calls still
// to fail is kept here.
int g_failAccepts = 0;
// A forced failure returns without calling the real accept, so the connection stays in the listen
// queue and a later notification can still pick it up. errno is set because a failed accept
// reports its reason there.
int FailingAccept(int fd, sockaddr_in* peer) {
    if (g_failAccepts > 0) {
        --g_failAccepts;
        errno = ECONNABORTED;
        return -1;
    }
    return RealSocketCalls().accept(fd, peer);
}

TEST_P(Registry, FailedAcceptRegistersNothing) {
    TestServer s(GetParam());
    ASSERT_EQ(s.svr().Start(0), 0);
    // The table starts as a copy of the real calls, so everything except accept still reaches the
    // kernel.
    SocketCalls calls = RealSocketCalls();
    calls.accept = FailingAccept;
    g_failAccepts = 1;
    SetSocketCallsForTesting(&calls);
    auto client = s.Connect();  // the first try fails, the next notification accepts
    test::PumpUntil([&] { return s.listener().CountRegisteredSessions() == 1; });
    // The real calls come back before the checks. The table is a local of this test and must not
    // stay installed after it ends.
    SetSocketCallsForTesting(nullptr);
    EXPECT_TRUE(Has(s.Log(), "[INFO ] OnAccept> Accept() Fail, ErrCode = " + std::to_string(ECONNABORTED)));
    // One entry after two tries: the failed accept left no half-made session in the registry.
    EXPECT_EQ(s.listener().CountRegisteredSessions(), 1);
    EXPECT_NE(s.SessionOf(*client), nullptr);
}

}  // namespace
}  // namespace nerlo
