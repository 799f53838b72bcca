// The nws_ exports end to end over loopback sockets with raw clients: every
// export's results, the handshake's edge cases on a live connection, frames
// the server must survive, a client that stops reading, two instances.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/npx.h"
#include "tests/support/client_frames.h"
#include "tests/websocket_server/echo_host.h"
#include "websocket_server/message_limit.h"

namespace {

using namespace nerlo::test;

// A raw client past its handshake, with the host's connected event in.
struct UpgradedClient {
    // Builds the client in a fixed order: connect, send the upgrade, read the answer, wait for the
    // host's event, take the key. Checks here are EXPECT, since gtest's ASSERT returns from the
    // function and cannot be used in a constructor.
    UpgradedClient(EchoHost& host) : client(host.Port()) {
        // Counted before the request goes out, so the wait below is for this client's own event
        // even when the host already has others. With two clients in, it waits for the count to
        // pass 2.
        const size_t connected = host.Count(WM_NWS_SESSION_CONNECTED);
        client.Send(UpgradeRequest());
        response = client.Read(kUpgradeResponseSize);
        EXPECT_TRUE(PumpUntil([&] { return host.Count(WM_NWS_SESSION_CONNECTED) > connected; }));
        // The newest connected event belongs to this client as long as clients are built one after
        // another; two handshakes under way at once could swap their keys.
        key = host.Last(WM_NWS_SESSION_CONNECTED)->socketKey;
    }
    RawClient client;
    // The raw bytes of the handshake answer, kept so a test can check the status line.
    std::string response;
    // The session key from the connected event, which the ByKey exports take in place of address
    // and port.
    uint64_t key = 0;
};

// A null handle gives 0 from the calls that return a number, except nws_Destroy with its -9. As 0
// is also what a successful send or close returns, a caller cannot tell the two apart: an unknown
// key on a live instance gives 1 instead.
TEST(NwsExports, NullHandleResults) {
    EXPECT_EQ(nws_Destroy(nullptr), -9);
    EXPECT_EQ(nws_StartNerloWebSockSvr(nullptr, 9000), 0);
    EXPECT_EQ(nws_StopNerloWebSockSvr(nullptr, 1, 1), 0);
    EXPECT_EQ(nws_SendData(nullptr, u"127.0.0.1", 1, u"x"), 0);
    EXPECT_EQ(nws_SendDataByKey(nullptr, 1, u"x"), 0);
    EXPECT_EQ(nws_GetData(nullptr, u"K"), nullptr);
    EXPECT_EQ(nws_CloseSession(nullptr, u"127.0.0.1", 1), 0);
    EXPECT_EQ(nws_CloseSessionByKey(nullptr, 1, 1), 0);
    EXPECT_EQ(nws_IsConnected(nullptr, u"127.0.0.1", 1), 0);
    EXPECT_EQ(nws_IsConnectedByKey(nullptr, 1), 0);
    EXPECT_EQ(nws_SendPing(nullptr, u"127.0.0.1", 1), 0);
    EXPECT_EQ(nws_SendPingByKey(nullptr, 1), 0);
    EXPECT_EQ(nws_SetSendTimeout(nullptr, 0), 0);
    EXPECT_EQ(nws_SetLogFlag(nullptr, 1), 0);
    EXPECT_EQ(nws_GetSessionCount(nullptr), 0);
    EXPECT_EQ(nws_SetBindPortNo(nullptr, 0), 0);
}

// The port is the one argument refused here. The third instance gets a send time-out of 0 and null
// log strings and is still created, although nws_SetSendTimeout answers 1 to the same 0.
TEST(NwsExports, InitRefusesAPortBelowOneAndRunsWithoutLogStrings) {
    EXPECT_EQ(nws_InitNerloWebSockSvr(u"x", 0, 0, 5000, 1, nullptr, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(nws_InitNerloWebSockSvr(u"x", 0, -1, 5000, 1, nullptr, nullptr, nullptr, 0), nullptr);
    // This instance is held as a bare handle and never started, so the test destroys it itself,
    // where EchoHost would do so in its destructor.
    void* svr = nws_InitNerloWebSockSvr(u"x", 0, static_cast<int32_t>(FreePort()), 0, 1, nullptr, nullptr, nullptr, 0);
    ASSERT_NE(svr, nullptr);
    EXPECT_EQ(nws_SetLogFlag(svr, 0), 0);
    EXPECT_EQ(nws_Destroy(svr), 0);
}

// Runs the exports on a started instance with no clients. An unknown session gives 1 from the send
// and ping calls, 2 from the close calls and 0 from the connected queries, so the meaning of a
// number depends on the export.
TEST(NwsExports, ResultsWithoutSessions) {
    EchoHost host;
    host.Start();
    void* svr = host.Server();
    struct Case {
        const char* name;
        // Holds a finished result: the export has already run by the time the row exists.
        uint16_t result;
        uint16_t expected;
    };
    // The calls happen while this array is being initialised, from top to bottom as braces
    // guarantee. Their log lines are therefore written before the log is read below, and moving
    // that read above the array would leave it without them.
    const Case cases[] = {
        {"SendData empty address", nws_SendData(svr, u"", 5, u"x"), 1},
        {"SendData null address", nws_SendData(svr, nullptr, 5, u"x"), 1},
        {"SendData port 0", nws_SendData(svr, u"127.0.0.1", 0, u"x"), 1},
        {"SendData unknown", nws_SendData(svr, u"127.0.0.1", 1, u"x"), 1},
        {"SendDataByKey unknown", nws_SendDataByKey(svr, 0xFFFFFFFFull, u"x"), 1},
        {"CloseSession empty address", nws_CloseSession(svr, u"", 5), 1},
        {"CloseSession port -3", nws_CloseSession(svr, u"127.0.0.1", -3), 1},
        {"CloseSession unknown", nws_CloseSession(svr, u"127.0.0.1", 1), 2},
        {"CloseSessionByKey unknown", nws_CloseSessionByKey(svr, 0xFFFFFFFFull, 1), 2},
        {"IsConnected unknown", nws_IsConnected(svr, u"127.0.0.1", 1), 0},
        {"IsConnected null address", nws_IsConnected(svr, nullptr, 1), 0},
        {"IsConnectedByKey unknown", nws_IsConnectedByKey(svr, 0xFFFFFFFFull), 0},
        {"SendPing port 0", nws_SendPing(svr, u"127.0.0.1", 0), 1},
        {"SendPing unknown", nws_SendPing(svr, u"127.0.0.1", 1), 1},
        {"SendPingByKey unknown", nws_SendPingByKey(svr, 0xFFFFFFFFull), 1},
        {"SetSendTimeout 0", nws_SetSendTimeout(svr, 0), 1},
        {"SetSendTimeout 250", nws_SetSendTimeout(svr, 250), 0},
        {"SetBindPortNo 0", nws_SetBindPortNo(svr, 0), 2},
        {"SetBindPortNo 8080", nws_SetBindPortNo(svr, host.Port()), 0},
        {"SetLogFlag 1", nws_SetLogFlag(svr, 1), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.name;
    EXPECT_EQ(nws_GetSessionCount(svr), 0);

    // One snapshot serves the searches that follow, both for lines that must be there and for
    // lines that must not.
    const std::string log = host.LogText();
    EXPECT_NE(log.find("SendData> Can't Find Client Socket, IP = 127.0.0.1, Port = 1"), std::string::npos);
    // The key 0xFFFFFFFF is logged in decimal, hence 4294967295.
    EXPECT_NE(log.find("SendDataByKey> Can't Find Client Socket, nSocketKey = 4294967295"), std::string::npos);
    EXPECT_NE(log.find("CloseSession> Can't Find Client Socket, IP = 127.0.0.1, Port = 1"), std::string::npos);
    EXPECT_NE(log.find("CloseSession> Can't Find Client Socket, nSocketKey = 4294967295"), std::string::npos);
    EXPECT_NE(log.find("IsConnected> Can't Find Client Socket, IP = 127.0.0.1, Port = 1"), std::string::npos);
    EXPECT_NE(log.find("SendPing> Can't Find Client Socket, IP = 127.0.0.1, Port = 1"), std::string::npos);
    EXPECT_NE(log.find("SendPingByKey> Can't Find Client Socket, nSocketKey = 4294967295"), std::string::npos);
    // A null address is asked of the registry, which writes its own line too.
    EXPECT_NE(log.find("IsConnected> Can't Find Client Socket, IP = (null), Port = 1"), std::string::npos);
    EXPECT_NE(log.find("GetTcpCltSocket> Can't Find Client Socket, IP = (null), Port = 1"), std::string::npos);
    EXPECT_EQ(log.find("Port = 0"), std::string::npos) << "port 0 is refused before any lookup";
    EXPECT_EQ(log.find("Port = 5"), std::string::npos) << "an empty or null address is refused before any lookup";
    EXPECT_NE(log.find("SetSendTimeout> nSendTimeout = 0"), std::string::npos);
}

// Follows one session through two states: open, then closed while its entry is still in the
// registry. In the second state lookups succeed, so the results differ from those of an unknown
// session: 3 in place of 1 for a send by key, 0 in place of 2 for a close.
TEST(NwsExports, SessionResultsOpenAndClosedButRegistered) {
    EchoHost host;
    host.Start();
    void* svr = host.Server();
    UpgradedClient peer(host);
    const uint32_t port = peer.client.LocalPort();
    const auto clientPort = static_cast<int32_t>(port);
    // The status line with its CR LF is 34 characters long.
    EXPECT_EQ(peer.response.substr(0, 34), "HTTP/1.1 101 Switching Protocols\r\n");
    EXPECT_EQ(host.Last(WM_NWS_SESSION_CONNECTED)->remotePortNo, port);
    EXPECT_EQ(host.Last(WM_NWS_SESSION_CONNECTED)->sessionCount, 1);

    EXPECT_EQ(nws_GetSessionCount(svr), 1);
    EXPECT_EQ(nws_IsConnected(svr, u"127.0.0.1", clientPort), 1);
    EXPECT_EQ(nws_IsConnectedByKey(svr, peer.key), 1);
    EXPECT_EQ(nws_SendData(svr, u"127.0.0.1", clientPort, u"by address"), 0);
    // The frame is 0x81 (final text frame), the length 10 and ten characters, 12 bytes in all. The
    // literal is split because the b of "by" is a hex digit and would otherwise be read as part of
    // the \x0A escape.
    EXPECT_EQ(peer.client.Read(12), std::string("\x81\x0A") + "by address");
    EXPECT_EQ(nws_SendPing(svr, u"127.0.0.1", clientPort), 0);
    // 0x89 is a final ping frame; its payload is the four characters PING.
    EXPECT_EQ(peer.client.Read(6), "\x89\x04PING");
    EXPECT_EQ(nws_SendPingByKey(svr, peer.key), 0);
    EXPECT_EQ(peer.client.Read(6), "\x89\x04PING");
    EXPECT_TRUE(
        host.LogHas("SendPing> SendPingFrame() Success, RetVal = 0, IP = 127.0.0.1, Port = " + std::to_string(port)));

    // Closed at once without an event: still registered, found, not counted.
    EXPECT_EQ(nws_CloseSessionByKey(svr, peer.key, 0), 0);
    EXPECT_TRUE(peer.client.WaitForServerClose());
    // Gives a closed event time to arrive, so that the zero count below means none was sent and
    // not that none was fetched yet.
    np_PumpMessages(10);
    EXPECT_EQ(host.Count(WM_NWS_SESSION_CLOSED), 0u);
    EXPECT_EQ(nws_GetSessionCount(svr), 0);
    EXPECT_EQ(nws_IsConnected(svr, u"127.0.0.1", clientPort), 0);
    EXPECT_EQ(nws_IsConnectedByKey(svr, peer.key), 0);
    // The two ways of sending differ on a closed session: by address the export returns 0, by key
    // it returns 3. The 3 of the call by address shows up in its log line alone, which the last
    // check of this test looks for.
    EXPECT_EQ(nws_SendData(svr, u"127.0.0.1", clientPort, u"x"), 0);
    EXPECT_EQ(nws_SendDataByKey(svr, peer.key, u"x"), 3);
    EXPECT_EQ(nws_SendPingByKey(svr, peer.key), 3);
    EXPECT_EQ(nws_SendPing(svr, u"127.0.0.1", clientPort), 3);
    // Both closes find the entry and return 0, even with the event asked for by the final 1. The
    // pump and the count after them show that no event follows.
    EXPECT_EQ(nws_CloseSessionByKey(svr, peer.key, 1), 0);
    EXPECT_EQ(nws_CloseSession(svr, u"127.0.0.1", clientPort), 0);
    np_PumpMessages(10);
    EXPECT_EQ(host.Count(WM_NWS_SESSION_CLOSED), 0u) << "a closed socket is not closed twice";
    EXPECT_TRUE(host.LogHas("SendData> SendData() RetVal = 3, IP = 127.0.0.1, Port = " + std::to_string(port)));
}

// IsConnected returns 0 both for a closed session and for an unknown one, so the test tells them
// apart by the "Can't Find" line: absent while the entry is registered, present once it has been
// swept.
TEST(NwsExports, ClosedSessionIsFoundUntilALaterAcceptSweepsIt) {
    EchoHost host;
    host.Start();
    void* svr = host.Server();
    UpgradedClient peer(host);
    const auto clientPort = static_cast<int32_t>(peer.client.LocalPort());
    const std::string notFound =
        "IsConnected> Can't Find Client Socket, IP = 127.0.0.1, Port = " + std::to_string(clientPort);
    peer.client.Close();
    // The event has to be in before the queries, since it shows that the server has noticed the
    // client's close.
    ASSERT_TRUE(PumpUntil([&] { return host.Count(WM_NWS_SESSION_CLOSED) == 1; }));
    EXPECT_EQ(host.Last(WM_NWS_SESSION_CLOSED)->sessionCount, 0);
    EXPECT_EQ(nws_IsConnected(svr, u"127.0.0.1", clientPort), 0);
    EXPECT_FALSE(host.LogHas(notFound)) << "still registered";

    // Moves the tick clock ahead by 5001 while the next client is accepted, so the closed session
    // counts as old enough to be swept without a real wait. The offset goes back to 0 straight
    // afterwards, so that later ticks are not shifted.
    npx_SetTickOffsetForTesting(5001);
    UpgradedClient next(host);
    npx_SetTickOffsetForTesting(0);
    EXPECT_EQ(nws_IsConnected(svr, u"127.0.0.1", clientPort), 0);
    // The same result 0 as before, but now with the line that the earlier check found missing: the
    // entry is gone.
    EXPECT_TRUE(host.LogHas(notFound));
    EXPECT_EQ(nws_IsConnectedByKey(svr, peer.key), 0);
    EXPECT_TRUE(host.LogHas("IsConnected> Can't Find Client Socket, nSocketKey = " + std::to_string(peer.key)));
    EXPECT_EQ(nws_IsConnectedByKey(svr, next.key), 1);
}

TEST(NwsExports, DestroyWithSessionsHoldingBuffers) {
    // Sanitizer builds check that every payload, chain and body buffer is released.
    auto host = std::make_unique<EchoHost>();
    // The host sits in a unique_ptr so that it can be destroyed while the clients, declared later,
    // still hold their sockets.
    host->Start();
    UpgradedClient payload(*host);
    UpgradedClient chain(*host);
    // A masked frame with 1000 payload bytes has an 8-byte header: 2 bytes, a 16-bit length and
    // the 4-byte mask. The first 20 bytes thus carry 12 bytes of payload, and the session is left
    // waiting for 988 more.
    payload.client.Send(ClientFrame(0x1, std::string(1000, 'p')).substr(0, 20));
    // Leaves this session holding two things at once: the chain started by "first" and the
    // unfinished payload of the last fragment, of which 40 - 8 = 32 out of 300 bytes are sent.
    chain.client.Send(ClientFrame(0x1, "first", false) + ClientFrame(0x0, std::string(300, 'c')).substr(0, 40));
    RawClient body(host->Port());
    // Ten of the 100 announced body bytes arrive, so this connection stays in its handshake with a
    // body buffer.
    body.Send(UpgradeRequest("Content-Length: 100\r\n") + "0123456789");
    // The server runs on this thread, so it must be pumped to read the partial data; destroying it
    // at once would leave it without the buffers this test is about.
    for (int i = 0; i < 20; ++i) np_PumpMessages(5);
    // The host's destructor calls nws_Destroy with the three connections still open.
    host.reset();
    EXPECT_TRUE(payload.client.WaitForServerClose());
    EXPECT_TRUE(body.WaitForServerClose());
}

// A session deleted in the middle of a payload closes quietly and drops the
// payload buffer without the line of a handled payload.
TEST(NwsExports, SessionDeletedMidPayloadDropsItsBufferWithoutALine) {
    EchoHost host;
    host.Start();
    UpgradedClient peer(host);
    peer.client.Send(ClientFrame(0x1, std::string(1000, 'p')).substr(0, 20));
    // Waits for the allocation line, which shows that the server has read the frame header and
    // holds the buffer. Stopping sooner could miss the state under test.
    ASSERT_TRUE(PumpUntil([&] { return host.LogHas("AllocWebSockRecvBuffer> (127.0.0.1:"); }));
    // The last argument 0 asks for no closed events, which the final count confirms; with 1 there,
    // the next test gets one per open session.
    EXPECT_EQ(nws_StopNerloWebSockSvr(host.Server(), 1, 0), 0);
    EXPECT_TRUE(peer.client.WaitForServerClose());
    EXPECT_TRUE(host.LogHas("CloseSession> (127.0.0.1:" + std::to_string(peer.client.LocalPort()) + ") Close Socket."));
    EXPECT_FALSE(host.LogHas("FreeWebSockRecvBuffer>"));
    EXPECT_EQ(host.Count(WM_NWS_SESSION_CLOSED), 0u);
}

// Three sessions end in two steps, one by its key and two by the stop, each with its event. The
// order matters because the counts build on one another: 1 after the first close, 3 after the
// stop.
TEST(NwsExports, CloseByKeyWithEventAndStopWithEvents) {
    EchoHost host;
    host.Start();
    void* svr = host.Server();
    UpgradedClient first(host);
    UpgradedClient second(host);
    UpgradedClient third(host);
    EXPECT_EQ(host.Last(WM_NWS_SESSION_CONNECTED)->sessionCount, 3);
    EXPECT_EQ(nws_CloseSessionByKey(svr, first.key, 1), 0);
    ASSERT_TRUE(PumpUntil([&] { return host.Count(WM_NWS_SESSION_CLOSED) == 1; }));
    EXPECT_EQ(host.Last(WM_NWS_SESSION_CLOSED)->socketKey, first.key);
    // The event reports the sessions that are left: 3 - 1 = 2.
    EXPECT_EQ(host.Last(WM_NWS_SESSION_CLOSED)->sessionCount, 2);
    EXPECT_TRUE(first.client.WaitForServerClose());

    EXPECT_EQ(nws_StopNerloWebSockSvr(svr, 1, 1), 0);
    // The stop adds one event for each of the two remaining sessions, to the one already counted.
    ASSERT_TRUE(PumpUntil([&] { return host.Count(WM_NWS_SESSION_CLOSED) == 3; }));
    EXPECT_EQ(nws_GetSessionCount(svr), 0);
    EXPECT_EQ(nws_IsConnectedByKey(svr, second.key), 0);
    EXPECT_TRUE(third.client.WaitForServerClose());
    // Started again, it accepts new clients.
    EXPECT_EQ(nws_StartNerloWebSockSvr(svr, 0), 0);
    // The client connects to the same port as before: the restart passed 0, and the instance kept
    // the port it was created with.
    UpgradedClient again(host);
    EXPECT_EQ(nws_GetSessionCount(svr), 1);
}

// Closing by address is a two-sided close, unlike nws_CloseSessionByKey with 0, which ends the
// session at once. The server sends its close frame, stays connected, and closes the socket when
// the client's close frame comes back.
TEST(NwsExports, CloseSessionWaitsForTheClientsAnswer) {
    EchoHost host;
    host.Start();
    void* svr = host.Server();
    UpgradedClient peer(host);
    const auto clientPort = static_cast<int32_t>(peer.client.LocalPort());
    EXPECT_EQ(nws_CloseSession(svr, u"127.0.0.1", clientPort), 0);
    // 0x88 is a final close frame with two bytes of payload, the status 0x03E8 = 1000 with its
    // high byte first.
    EXPECT_EQ(peer.client.Read(4), std::string("\x88\x02\x03\xE8", 4));
    EXPECT_EQ(nws_IsConnectedByKey(svr, peer.key), 1) << "open until the answer";
    // The client's answer repeats status 1000, and this is what lets the server finish.
    peer.client.Send(ClientFrame(0x8, "\x03\xE8"));
    ASSERT_TRUE(PumpUntil([&] { return host.Count(WM_NWS_SESSION_CLOSED) == 1; }));
    EXPECT_EQ(nws_IsConnectedByKey(svr, peer.key), 0);
    EXPECT_TRUE(peer.client.WaitForServerClose());
    EXPECT_EQ(peer.client.ReadWhatCame(), "") << "our close is not answered again";
    EXPECT_TRUE(host.LogHas("CloseSession> Send Close Frame, Code = (1000) CLOSE_NORMAL"));
}

// Four connections share one host: a request without a version, a wrong version followed by a good
// request, a request with a body in two parts, and bytes that never form a header. The log is
// checked at the end, picked out by each client's port.
TEST(NwsExports, HandshakeEdgeCasesOnALiveConnection) {
    EchoHost host;
    host.Start();
    // Compared byte for byte, so the spelling must stay exactly what the server sends.
    const std::string refusal = "HTTP/1.1 400 Bad Reqeust\r\nSec-WebSocket-Version: 13\r\n\r\n";

    RawClient unversioned(host.Port());
    unversioned.Send("GET / HTTP/1.1\r\nSec-WebSocket-Key: x\r\n\r\n");
    EXPECT_EQ(unversioned.Read(refusal.size()), refusal);

    // A refused version does not end the connection: the same socket sends a proper request next
    // and is upgraded.
    RawClient retry(host.Port());
    retry.Send("GET / HTTP/1.1\r\nSec-WebSocket-Version: 8\r\n\r\n");
    EXPECT_EQ(retry.Read(refusal.size()), refusal);
    retry.Send(UpgradeRequest());
    EXPECT_EQ(retry.Read(kUpgradeResponseSize).substr(0, 34), "HTTP/1.1 101 Switching Protocols\r\n");

    RawClient body(host.Port());
    body.Send(UpgradeRequest("Content-Length: 5\r\nCookie: session=s3cr3t\r\nauthorization: Basic dXNlcjpwdw==\r\n") +
              "abc");
    // Three of the five announced body bytes are in, so the 101 must not come yet; "de" completes
    // the body and releases it.
    EXPECT_EQ(body.ReadWhatCame(), "");
    body.Send("de");
    EXPECT_EQ(body.Read(kUpgradeResponseSize).size(), kUpgradeResponseSize);

    RawClient flood(host.Port());
    // 4096 bytes without the end of a header are still held without an answer, and one byte more
    // closes the connection. Sending the two parts apart pins the boundary between 4096 and 4097.
    flood.Send(std::string(4096, 'x'));
    EXPECT_EQ(flood.ReadWhatCame(), "");
    flood.Send("y");
    EXPECT_TRUE(flood.WaitForServerClose());

    // The two upgrades are those of retry and body; unversioned and flood never get that far.
    ASSERT_TRUE(PumpUntil([&] { return host.Count(WM_NWS_SESSION_CONNECTED) == 2; }));
    EXPECT_TRUE(host.LogHas("RecvHttpHeaderPart> (127.0.0.1:" + std::to_string(unversioned.LocalPort()) +
                            ") Can't Find Origin Header, Set Default *"));
    EXPECT_TRUE(host.LogHas("HandleHttpRecvData> (127.0.0.1:" + std::to_string(unversioned.LocalPort()) +
                            ") Send Response Handshake Data 400 Bad Reqeust"));
    // Credentials are named in the header lines, never written out.
    EXPECT_TRUE(host.LogHas("HandleHttpRecvData> [Cookie] = [(hidden)]"));
    EXPECT_TRUE(host.LogHas("HandleHttpRecvData> [authorization] = [(hidden)]"));
    EXPECT_TRUE(host.LogHas("HandleHttpRecvData> [Sec-WebSocket-Version] = [13]"));
    // Texts kept as they stand: another function's prefix, a misspelled field name.
    const std::string bodyPeer = "(127.0.0.1:" + std::to_string(body.LocalPort()) + ")";
    EXPECT_TRUE(host.LogHas("[INFO ] AllocHttpRecvBuffer> " + bodyPeer + " Init Buffer, Set m_nBodyBufferPos = 0"));
    EXPECT_TRUE(host.LogHas("[INFO ] HandleHttpRecvData> " + bodyPeer +
                            " Set m_nWevSockHeaderBufferPos = 0, m_nWevSockHeaderBufferSize = 2"));
    const std::string log = host.LogText();
    const size_t headerLines = log.find("HandleHttpRecvData> [Cookie]");
    // The search starts at the Cookie header line and runs to the end of the log, so it covers
    // what is written from there on.
    EXPECT_EQ(log.find("s3cr3t", headerLines), std::string::npos);
}

// Every header the handshake reads, in the spellings real clients and proxies
// send: fetch-based clients and HTTP/2-aware proxies lower-case every name,
// Go's net/http writes Sec-Websocket-Key, and upper case is as valid.
TEST(NwsExports, HeaderNamesInEverySpellingUpgrade) {
    // One way of writing the four header names; the values sent with them are the same in each
    // round.
    struct Spelling {
        const char* label;
        const char* version;
        const char* key;
        const char* origin;
        const char* contentLength;
    };
    const Spelling spellings[] = {
        {"lower case", "sec-websocket-version", "sec-websocket-key", "origin", "content-length"},
        {"upper case", "SEC-WEBSOCKET-VERSION", "SEC-WEBSOCKET-KEY", "ORIGIN", "CONTENT-LENGTH"},
        {"Go canonical", "Sec-Websocket-Version", "Sec-Websocket-Key", "Origin", "Content-Length"},
    };
    EchoHost host;
    host.Start();
    for (const Spelling& s : spellings) {
        SCOPED_TRACE(s.label);
        RawClient client(host.Port());
        // The host lives through all three rounds, so each round waits for its count to rise above
        // this value.
        const size_t connected = host.Count(WM_NWS_SESSION_CONNECTED);
        // Announces a body of 3 bytes and sends 2. If the Content-Length name went unrecognised,
        // the 101 would come at once and the silence checked next would be broken.
        client.Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
                    std::string(s.key) + ": dGhlIHNhbXBsZSBub25jZQ==\r\n" + s.version + ": 13\r\n" + s.origin +
                    ": http://spelling.test\r\n" + s.contentLength + ": 3\r\n\r\nab");
        EXPECT_EQ(client.ReadWhatCame(), "") << "the announced body is awaited";
        client.Send("c");
        // The 101 with the key's Accept value: version, key and body length were all read.
        EXPECT_EQ(client.Read(kUpgradeResponseSize),
                  "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                  "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
        ASSERT_TRUE(PumpUntil([&] { return host.Count(WM_NWS_SESSION_CONNECTED) > connected; }));
        const std::string peer = "(127.0.0.1:" + std::to_string(client.LocalPort()) + ")";
        EXPECT_TRUE(host.LogHas("RecvHttpHeaderPart> " + peer + " Find Origin Header"));
        EXPECT_TRUE(host.LogHas("GetHttpHeaderValue> " + peer + " Header Value = [http://spelling.test]"));
        EXPECT_TRUE(host.LogHas("RecvHttpHeaderPart> " + peer + " Find Content Length Header, m_nHttpBodyLength = 3"));
        client.Send(ClientFrame(0x1, "spelled"));
        EXPECT_EQ(client.Read(9), std::string("\x81\x07spelled"));
    }
}

TEST(NwsExports, FramesTheServerMustSurvive) {
    EchoHost host;
    host.Start();
    UpgradedClient peer(host);
    // Unmasked frame, binary between fragments, empty ping: all read, the echo arrives.
    peer.client.Send(ClientFrame(0x1, "plain", true, false));
    EXPECT_EQ(peer.client.Read(7), "\x81\x05plain");
    peer.client.Send(ClientFrame(0x1, "fr", false) + ClientFrame(0x2, "bin") + ClientFrame(0x9, "") +
                     ClientFrame(0x0, "ag"));
    // The pong comes before the echo because the ping is handled between the fragments, while the
    // message is complete only with the last one. 0x8A is a final pong, here with length 0.
    EXPECT_EQ(peer.client.Read(2), std::string("\x8A\x00", 2));
    // "fr" and "ag" are joined and the binary frame between them leaves no trace. The expected
    // text is split because the f of "frag" is a hex digit and would extend the \x04 escape.
    EXPECT_EQ(peer.client.Read(6),
              "\x81\x04"
              "frag");
    // A 64-bit length with its high bytes set closes the session with the closed event.
    peer.client.Send(std::string("\x81\xFF\x00\x00\x00\x01\x00\x00\x00\x05\x01\x02\x03\x04", 14) + "hello");
    ASSERT_TRUE(PumpUntil([&] { return host.Count(WM_NWS_SESSION_CLOSED) == 1; }));
    EXPECT_TRUE(peer.client.WaitForServerClose());
    // The length bytes are 1 in the high half and 5 in the low half: 4294967296 + 5. As "hello" is
    // five bytes long, a server that kept just the low 32 bits would have taken this for a normal
    // message.
    EXPECT_TRUE(host.LogHas("Payload Length Refused, Length = 4294967301"));
    // Texts kept as they stand: the short header's line and a ping's decoding line
    // carry the prefixes of other functions.
    const std::string session = "(127.0.0.1:" + std::to_string(peer.client.LocalPort()) + ")";
    EXPECT_TRUE(host.LogHas("[INFO ] SendTextFrame> " + session + " Use FRAME_HEADER"));
    EXPECT_TRUE(host.LogHas("[DEBUG] RecvWebSockBodyPart> " + session + " After Decoding, Data Length = 0"));
}

// Sets the message limit of the sessions accepted while it lives.
struct MessageLimitSetting {
    // Must be alive before the client connects, since a session takes its limit when it is
    // accepted.
    explicit MessageLimitSetting(const char* bytes) { setenv(nerlo::kMessageLimitVariable, bytes, 1); }
    // Removes the variable and does not bring back an earlier value, so two of these must not
    // overlap.
    ~MessageLimitSetting() { unsetenv(nerlo::kMessageLimitVariable); }
    // A copy would unset the variable when it died, while the first object still counts on it.
    MessageLimitSetting(const MessageLimitSetting&) = delete;
    MessageLimitSetting& operator=(const MessageLimitSetting&) = delete;
};

// A length the session refuses and a control frame over 125 bytes: the client
// gets a close frame with the reason's status, then the session closes with
// the closed event; nothing longer than 125 bytes is sent back.
TEST(NwsExports, RefusedLengthsAndLongControlFramesCloseWithAStatus) {
    // Status 0x03F1 = 1009, message too big.
    const std::string tooBig("\x88\x02\x03\xF1", 4);
    // Status 0x03EA = 1002, protocol error.
    const std::string protocolError("\x88\x02\x03\xEA", 4);
    struct Case {
        const char* name;
        const char* limit;  // nullptr: the described limit
        std::string frame;
        std::string reply;
    };
    // The lengths sit just past their bounds where a bound is tested: 17 against 16, 9 + 8 = 17 in
    // two fragments that would each fit, and a ping of 126 against 125. The close frame has 2
    // status bytes and 128 of reason, 130 together.
    const Case cases[] = {
        {"payload of 2^31 bytes", nullptr, std::string("\x81\xFF\x00\x00\x00\x00\x80\x00\x00\x00\x01\x02\x03\x04", 14),
         tooBig},
        {"payload over a lower limit", "16", ClientFrame(0x1, std::string(17, 'm')), tooBig},
        {"message over a lower limit", "16",
         ClientFrame(0x1, std::string(9, 'm'), false) + ClientFrame(0x0, std::string(8, 'm')), tooBig},
        {"ping of 126 bytes", nullptr, ClientFrame(0x9, std::string(126, 'p')), protocolError},
        {"close of 130 bytes", nullptr, ClientFrame(0x8, "\x03\xE8" + std::string(128, 'r')), protocolError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared ahead of the host, so the limit is set before the server accepts and is removed
        // after the server has been destroyed. Rows with a null limit leave the variable alone.
        std::unique_ptr<MessageLimitSetting> limit;
        if (c.limit) limit = std::make_unique<MessageLimitSetting>(c.limit);
        EchoHost host;
        host.Start();
        UpgradedClient peer(host);
        peer.client.Send(c.frame);
        EXPECT_EQ(peer.client.Read(4), c.reply);
        EXPECT_TRUE(peer.client.WaitForServerClose());
        // Nothing follows the four bytes of the close frame, so neither a pong nor an echo of the
        // long payload was sent.
        EXPECT_EQ(peer.client.ReadWhatCame(), "");
        ASSERT_TRUE(PumpUntil([&] { return host.Count(WM_NWS_SESSION_CLOSED) == 1; }));
        EXPECT_EQ(host.Count(WM_NWS_RECV_DATA), 0u);
    }
}

// Within a lower limit messages pass as before, and a refused payload writes
// both the refusal and the failed-allocation line with its error text.
TEST(NwsExports, MessageLimitLinesAndMessagesWithinIt) {
    MessageLimitSetting limit("16");
    EchoHost host;
    host.Start();
    UpgradedClient peer(host);
    // Exactly 16 bytes pass, so the limit itself is allowed; the 17 bytes sent further down are
    // the first length refused.
    peer.client.Send(ClientFrame(0x1, std::string(16, 'k')));
    ASSERT_TRUE(PumpUntil([&] { return host.Count(WM_NWS_RECV_DATA) == 1; }));
    EXPECT_EQ(host.Last(WM_NWS_RECV_DATA)->text, std::u16string(16, u'k'));
    peer.client.Send(ClientFrame(0x1, std::string(17, 'k')));
    EXPECT_TRUE(peer.client.WaitForServerClose());
    const std::string session = "(127.0.0.1:" + std::to_string(peer.client.LocalPort()) + ")";
    EXPECT_TRUE(host.LogHas("AllocWebSockRecvBuffer> " + session + " Payload Length Refused, Length = 17, Limit = 16"));
    EXPECT_TRUE(
        host.LogHas("AllocWebSockRecvBuffer> " + session + " malloc(17) Fail, ErrCode = " + std::to_string(ENOMEM)));
    EXPECT_TRUE(host.LogHas("LogLastErrorText> " + std::string(std::strerror(ENOMEM))));
    // 1009 is the status that the previous test reads from the wire as 0x03F1.
    EXPECT_TRUE(host.LogHas("SendCloseFrame> " + session + " nStatusCode = 1009, strReason = "));
    EXPECT_TRUE(host.LogHas("OnReceive> " + session + " RecvWebSockHeaderPart() Fail, RetVal = -4"));
}

// The unmasked payload is logged with its length before its dump: text
// frames under the frame handler's name, pings under the body reader's.
TEST(NwsExports, AfterDecodingLinesOfTextAndPing) {
    // Start logs at DEBUG by default, which this test needs: the lines it looks for are at that
    // level.
    EchoHost host;
    host.Start();
    UpgradedClient peer(host);
    peer.client.Send(ClientFrame(0x1, "hello"));
    EXPECT_EQ(peer.client.Read(7), "\x81\x05hello");  // the host's echo
    peer.client.Send(ClientFrame(0x9, "pp"));
    EXPECT_EQ(peer.client.Read(4), "\x8A\x02pp");
    const std::string session = "(127.0.0.1:" + std::to_string(peer.client.LocalPort()) + ")";
    const std::vector<std::string> lines = nerlo::test::LogLines(host.LogText());
    // Finds the first line equal to the text, level included, and returns the second line below
    // it. If the text is missing or the log ends too soon it returns an empty string, so the
    // comparison fails without reading past the end.
    auto after = [&](const std::string& text) {
        const auto at = std::find(lines.begin(), lines.end(), "[DEBUG] " + text);
        EXPECT_NE(at, lines.end()) << text;
        // The dump follows: its rule line, then its header with the same length.
        return at == lines.end() || at + 2 >= lines.end() ? std::string() : *(at + 2);
    };
    EXPECT_EQ(after("HandleWebSockRecvData> " + session + " After Decoding, Data Length = 5"),
              "[DEBUG] Data Length = 5");
    EXPECT_EQ(after("RecvWebSockBodyPart> " + session + " After Decoding, Data Length = 2"), "[DEBUG] Data Length = 2");
}

// The chain lines of a fragmented message: allocated by the first fragment,
// reallocated by each middle one, and the last one appends and hands over.
TEST(NwsExports, FragmentedMessageChainLines) {
    // The echo is off, so the host just records what it receives.
    EchoHost host(false);
    host.Start();
    UpgradedClient peer(host);
    // The chain grows from 3 bytes to 3 + 4 = 7. The last fragment brings the message to 12 bytes
    // but writes no reallocation line, which is why 12 is missing from the expected lines.
    peer.client.Send(ClientFrame(0x1, "Hel", false) + ClientFrame(0x0, "lo, ", false) + ClientFrame(0x0, "world"));
    ASSERT_TRUE(PumpUntil([&] { return host.Count(WM_NWS_RECV_DATA) == 1; }));
    EXPECT_EQ(host.Last(WM_NWS_RECV_DATA)->text, u"Hello, world");
    std::vector<std::string> chainLines;
    for (const std::string& line : nerlo::test::LogLines(host.LogText())) {
        if (line.find("m_pChainDataBuffer") != std::string::npos)
            chainLines.push_back(line.substr(line.find("] ") + 2));
    }
    const std::string session = "(127.0.0.1:" + std::to_string(peer.client.LocalPort()) + ") ";
    const std::vector<std::string> expected = {
        "HandleWebSockRecvData> " + session + "Allocate m_pChainDataBuffer Buffer, nLen = 3",
        "HandleWebSockRecvData> " + session + "ReAllocate m_pChainDataBuffer Buffer, nLen = 7",
        "FreeChainDataBuffer> " + session + "Free m_pChainDataBuffer, Reset Variable",
    };
    // The whole list is compared, so an extra chain line or a changed order fails too.
    EXPECT_EQ(chainLines, expected);
}

// Sends four messages and expects three events. The text is what the host fetches, while the
// length in the event counts the bytes received, so the two can disagree.
TEST(NwsExports, MessagesReachTheHostAsTextWithTheirByteLength) {
    EchoHost host(false);
    host.Start();
    UpgradedClient peer(host);
    peer.client.Send(ClientFrame(0x1, "\xED\x95\x9C\xEA\xB8\x80") + ClientFrame(0x1, std::string("a\0b", 3)) +
                     ClientFrame(0x1, "") + ClientFrame(0x1, "\xFF"));
    ASSERT_TRUE(PumpUntil([&] { return host.Count(WM_NWS_RECV_DATA) == 3; }));
    // Pumps on after the third event, so that a late fourth one would be counted.
    np_PumpMessages(20);
    ASSERT_EQ(host.Count(WM_NWS_RECV_DATA), 3u) << "an empty message gives no data event";
    // Event 0 is the connected event, so the messages start at index 1.
    EXPECT_EQ(host.Events()[1].text, u"\uD55C\uAE00");
    // Two characters of three UTF-8 bytes each: 6 bytes, though the text is two UTF-16 units long.
    EXPECT_EQ(host.Events()[1].dataLength, 6);
    EXPECT_EQ(host.Events()[2].text, u"a") << "text ends at the first NUL byte";
    EXPECT_EQ(host.Events()[2].dataLength, 3);
    // 0xFF cannot occur in UTF-8, and the host gets the replacement character in its place.
    EXPECT_EQ(host.Events()[3].text, u"\uFFFD");
}

// A client that stops reading: the send gives up after the send time-out, and
// because part of the frame went out, the session is closed with the event.
TEST(NwsExports, ClientThatStopsReadingTimesOutAndIsClosed) {
    EchoHost host;
    host.Start(300, u"TestSvr", u"INFO");  // no hex dump of megabytes
    UpgradedClient peer(host);
    // With a small buffer on the client's side, the connection fills up well before the whole
    // message is out.
    peer.client.SetSmallReceiveBuffer();
    // 16 << 20 is 16777216 characters, one byte each in UTF-8. With the 10-byte header of a 64-bit
    // length the frame is 16777226 bytes, the length searched for in the log below.
    const std::u16string big(16u << 20, u'z');
    // The call holds this thread until it gives up, so the client, which reads only when the test
    // asks it to, takes nothing in the meantime. The result 4 stands for the time-out.
    EXPECT_EQ(nws_SendDataByKey(host.Server(), peer.key, big.c_str()), 4);
    EXPECT_EQ(nws_IsConnectedByKey(host.Server(), peer.key), 0);
    ASSERT_TRUE(PumpUntil([&] { return host.Count(WM_NWS_SESSION_CLOSED) == 1; }));
    const std::string log = host.LogText();
    EXPECT_NE(log.find("Send Data Timeout, Timeout Limit = 300 MS"), std::string::npos);
    EXPECT_NE(log.find("Close Session"), std::string::npos);
    // The log's own clock shows the send held on for the whole time-out.
    const int64_t started = host.LogTimeOf("Try To Send Data, Length = 16777226");
    int64_t gaveUp = host.LogTimeOf("Send Data Timeout");
    // LogTimeOf gives -1 for a missing line, which would make the difference below meaningless.
    ASSERT_GE(started, 0);
    // The stamps are milliseconds of the day. A send begun at 86399900 and given up at 200 gives
    // 200 + 86400000 - 86399900 = 300.
    if (gaveUp < started) gaveUp += 24 * 3600 * 1000;  // across midnight
    EXPECT_GE(gaveUp - started, 300);
    // The session is closed but still registered, so the result is 3 and not the 1 of an unknown
    // key.
    EXPECT_EQ(nws_SendDataByKey(host.Server(), peer.key, u"x"), 3);
}

TEST(NwsExports, TwoInstancesAreKeptApart) {
    EchoHost one(false);
    EchoHost two(false);
    one.Start(5000, u"One");
    two.Start(5000, u"Two");
    UpgradedClient a(one);
    UpgradedClient b(two);
    EXPECT_EQ(nws_GetSessionCount(one.Server()), 1);
    EXPECT_EQ(nws_GetSessionCount(two.Server()), 1);
    // A key from the second instance is unknown to the first: 0 here, and 1 from the send below.
    // This needs keys that do not repeat between instances, as an equal key would find the first
    // instance's own client.
    EXPECT_EQ(nws_IsConnectedByKey(one.Server(), b.key), 0);
    EXPECT_EQ(nws_SendDataByKey(one.Server(), b.key, u"x"), 1);
    a.client.Send(ClientFrame(0x1, "to one"));
    b.client.Send(ClientFrame(0x1, "to two"));
    ASSERT_TRUE(PumpUntil([&] { return one.Count(WM_NWS_RECV_DATA) == 1 && two.Count(WM_NWS_RECV_DATA) == 1; }));
    EXPECT_EQ(one.Last(WM_NWS_RECV_DATA)->text, u"to one");
    EXPECT_EQ(two.Last(WM_NWS_RECV_DATA)->text, u"to two");
    // The logs are separate as well: each host writes to its own folder, and the other's message
    // must not appear there.
    EXPECT_FALSE(one.LogHas("to two"));
}

}  // namespace
