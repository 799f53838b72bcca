// The TCP server through its exports over real loopback connections, with a
// host window that records the event blocks while the test pumps the loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/socket.h>

#include "nerlo/tcp_server.h"
#include "platform/runtime/npx.h"
#include "platform/support/async_socket.h"
#include "platform/text/utf.h"
#include "tcp_server/tcp_control.h"
#include "tcp_server/tcp_session.h"
#include "tests/support/log_reading.h"
#include "tests/support/pump.h"
#include "tests/support/send_seam.h"
#include "tests/support/session_limits.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"
#include "tests/tcp_server/tcp_client.h"

namespace {

using nerlo::test::Client;
using nerlo::test::FindLine;
using nerlo::test::HostEvent;
using nerlo::test::LogTextIn;
using nerlo::test::PumpReady;
using nerlo::test::PumpUntil;
using nerlo::test::TempDir;
using nerlo::test::TestHost;

// Tests name only the fields they change through designated initializers, which C++ requires in
// declaration order: `{.incFlag = 1, .name = u"two"}` compiles, the reverse does not. Keep that in
// mind when adding or moving a field.
struct Options {
    // Digits in the length field before each message: width 4 turns "hello" into "0005hello".
    int16_t width = 4;
    // With 0 the length field counts the text alone; with 1 it also counts its own digits, so
    // "hello" at width 4 is announced as 5 + 4 = 9.
    int16_t incFlag = 0;
    // With 1 the text is UTF-8 on the wire, with 0 it is in the ANSI code page that AnsiCodePage
    // can select.
    int16_t utf8Flag = 1;
    // Milliseconds a send may go on against a peer that does not read; tests that wait for it to
    // run out pass a much smaller value or move the test clock.
    int32_t sendTimeout = 5000;
    // The most talkative level here, because many tests check log lines. Tests that need none
    // below a level, or loop over many sessions, raise it.
    const char16_t* logLevel = u"DEBUG";
    std::u16string name = u"tcp-test";
};

// One server instance made and started through the exports.
class Server {
  public:
    // The failures are EXPECTs because gtest's ASSERT macros return from the function, which a
    // constructor does not allow. A failed Init therefore shows up first here and again in
    // whatever the test does next.
    Server(TestHost& host, const Options& options = {}) : host_(host), port(nerlo::test::FreePort()) {
        const std::u16string logDir = logs.Path16();
        handle = nts_InitNerloTcpSvr(options.name.c_str(), host.Window(), static_cast<int32_t>(port),
                                     options.sendTimeout, options.utf8Flag, options.width, options.incFlag, 1,
                                     logDir.c_str(), u"tcp", options.logLevel, 0);
        EXPECT_NE(handle, nullptr);
        // Port 0 keeps the port that was passed to Init.
        EXPECT_EQ(nts_StartNerloTcpSvr(handle, 0), 0);
    }
    // Runs before the members go, so the log directory still exists while the server closes its
    // sessions and writes its last lines.
    ~Server() { Destroy(); }
    // May be called early by a test that wants the teardown's log lines. The handle is nulled
    // afterwards, so the destructor's second call does nothing and the server is destroyed once.
    void Destroy() {
        if (handle != nullptr) {
            EXPECT_EQ(nts_Destroy(handle), 0);
        }
        handle = nullptr;
    }

    // Waits for the connected event of this client and returns its session key.
    uint64_t Accept(const Client& client) {
        // 0 means no event has matched yet, so the wait relies on session keys never being 0.
        uint64_t key = 0;
        // Events are recorded only while the loop is pumped, so the search runs again over the
        // whole record as the pump goes on. Server and client port together pick out the right
        // event when several clients or servers are open. A leftover event with the same pair
        // would match too, which is why tests that loop over cases clear the host first.
        PumpUntil([&] {
            for (const auto& e : host_.EventsOf(WM_NTS_SESSION_CONNECTED)) {
                if (e.hServer == Value() && e.remotePortNo == client.LocalPort()) key = e.socketKey;
            }
            return key != 0;
        });
        // Reached with 0 when the pump gave up; the test then goes on with a key that matches no
        // session.
        EXPECT_NE(key, 0u);
        return key;
    }

    // Fetches the text of a data event by its key. A key that is unknown or was already used gives
    // an empty string and not null; null is the answer to a null handle.
    std::u16string GetData(const std::u16string& key) {
        NP_BSTR text = nts_GetData(handle, key.c_str());
        EXPECT_NE(text, nullptr);
        // Copied by the stored length and not up to a terminator, and before the free, since the
        // caller owns the returned string and has to release it.
        std::u16string out(text, np_SysStringLen(text));
        np_SysFreeString(text);
        return out;
    }

    // The texts of this server's data events, fetched in order.
    std::vector<std::u16string> Received() {
        std::vector<std::u16string> out;
        for (const auto& e : host_.EventsOf(WM_NTS_RECV_DATA)) {
            // Fetching uses a key up, so a second call gives empty strings for events that were
            // already read. Tests call this once per batch, or clear the host in between.
            if (e.hServer == Value()) out.push_back(GetData(e.dataKey));
        }
        return out;
    }

    // Reaches past the exports to the control object, for checks the exports cannot make. The
    // reference is good only until Destroy.
    nerlo::CNerloTcpSvr& Svr() const { return *nerlo::CNerloSvrCtrl::FromHandle<nerlo::CNerloTcpSvr>(handle); }
    // The handle as the integer that the event blocks carry in hServer, so events can be matched
    // to their server.
    uint64_t Value() const { return reinterpret_cast<uintptr_t>(handle); }
    // A snapshot of the log at the time of the call; lines written later need another call.
    std::string Log() const { return LogTextIn(logs.Path()); }

    // Held by reference: the host has to be declared before the server so that it outlives it.
    TestHost& host_;
    TempDir logs;
    uint32_t port;
    // Null until Init has returned and again after Destroy.
    void* handle = nullptr;
};

// Sets $NERLO_ACP for the scope of a test.
class AnsiCodePage {
  public:
    // The last argument lets the value replace one that is already set.
    explicit AnsiCodePage(const char* name) { setenv("NERLO_ACP", name, 1); }
    // Removes the variable instead of bringing back an earlier value, so two scopes must not be
    // nested.
    ~AnsiCodePage() { unsetenv("NERLO_ACP"); }
};

// One export call and the result it must give.
struct ResultCase {
    // Label printed with a failure, since all cases of a table fail on the same source line.
    const char* what;
    // Held as a function so that building the table calls nothing; the calls happen one by one in
    // ExpectResults.
    std::function<int64_t()> call;
    // Wide enough for the different return types of the exports, including the -9 of nts_Destroy.
    int64_t result;
};

// Taking the array by reference lets N be deduced, so a table can grow without a count to keep in
// step.
template <size_t N>
void ExpectResults(const ResultCase (&cases)[N]) {
    // Runs in table order, which matters where a call changes a setting or the wire. EXPECT lets
    // the remaining cases run after a failure.
    for (const auto& c : cases) EXPECT_EQ(c.call(), c.result) << c.what;
}

// Makes UTF-16 test texts readable in failure messages.
std::string Utf8(const std::u16string& text) {
    return nerlo::Utf16ToUtf8(text);
}

// gtest makes a new fixture for each test, so the record starts empty, and the host outlives the
// servers and clients declared in the test body.
class TcpServer : public ::testing::Test {
  protected:
    TestHost host;
};

// Follows one message from the wire through the event block to the fetch, for both ways of
// counting the length.
TEST_F(TcpServer, OneMessageWithEitherInclusionFlag) {
    struct Case {
        int16_t incFlag;
        std::string wire;
    };
    // Both announce the same five bytes of text: 5 with flag 0, and 5 + 4 digits = 9 with flag 1.
    for (const Case& c : {Case{0, "0005hello"}, Case{1, "0009hello"}}) {
        host.Clear();
        Server server(host, {.incFlag = c.incFlag});
        Client client(server.port);
        uint64_t key = server.Accept(client);
        client.Send(c.wire);
        ASSERT_TRUE(host.WaitFor(WM_NTS_RECV_DATA)) << c.wire;
        const HostEvent data = host.EventsOf(WM_NTS_RECV_DATA).front();
        // The text alone in both cases: for "0009hello" the server has taken the 4 digits off
        // again.
        EXPECT_EQ(data.dataLength, 5);
        EXPECT_EQ(data.socketKey, key);
        EXPECT_EQ(data.hServer, server.Value());
        EXPECT_EQ(data.svrName, u"tcp-test");
        EXPECT_EQ(data.remoteIpAddr, u"127.0.0.1");
        EXPECT_EQ(data.remotePortNo, client.LocalPort());
        EXPECT_EQ(data.dataKey.size(), 32u);
        EXPECT_EQ(server.GetData(data.dataKey), u"hello");
        EXPECT_EQ(server.GetData(data.dataKey), u"") << "a key is fetched once";
        EXPECT_EQ(nts_IsConnectedByKey(server.handle, key), 1);
    }
}

// Checks that one receive notification goes on reading until the socket is empty, instead of
// leaving the second message for a later one.
TEST_F(TcpServer, TwoMessagesInOneSegmentArriveInOrder) {
    Server server(host);
    Client client(server.port);
    server.Accept(client);
    client.Send("0005hello0003abc");
    ASSERT_TRUE(host.WaitFor(WM_NTS_RECV_DATA, 2));
    EXPECT_EQ(server.Received(), (std::vector<std::u16string>{u"hello", u"abc"}));
    const std::string log = server.Log();
    const std::string peer = "(127.0.0.1:" + std::to_string(client.LocalPort()) + ")";
    // The loop counter is logged from 0, so 2 shows that the loop went on after the second
    // message.
    EXPECT_NE(FindLine(log, "RecvEventProcess> " + peer + " nLoopCount = 2"), "");
    // The first and the last occurrence being at the same place means the line was written once,
    // so there was one notification for both messages.
    EXPECT_EQ(log.find("OnReceive> " + peer + " Before Call RecvEventProcess"),
              log.rfind("OnReceive> " + peer + " Before Call RecvEventProcess"))
        << "both messages were drained by one notification";
}

TEST_F(TcpServer, MessageSplitAtEveryBytePositionArrivesOnceWhenComplete) {
    // 15 bytes: "0005hello" is 9 and "0002ok" is 6, so the cuts 1 to 14 fall inside both length
    // fields, inside both texts and on each border between them.
    const std::string wire = "0005hello0002ok";
    Server server(host, {.logLevel = u"ERROR"});
    for (size_t cut = 1; cut < wire.size(); ++cut) {
        host.Clear();
        Client client(server.port);
        server.Accept(client);
        client.Send(wire.substr(0, cut));
        // Lets the server take in the first part on its own. Without this the two sends could be
        // read together and the split would not be tested.
        PumpReady();
        // The first message is whole from 9 bytes on. Cut 4 leaves a field without its text and
        // gives no event; cut 13 leaves "hello" plus the second field and gives one.
        size_t complete = cut >= 9 ? 1 : 0;
        ASSERT_EQ(host.EventsOf(WM_NTS_RECV_DATA).size(), complete) << "cut at " << cut;
        client.Send(wire.substr(cut));
        // The count runs from the Clear at the top of the loop, so 2 includes an event that
        // arrived before the cut was filled in.
        ASSERT_TRUE(host.WaitFor(WM_NTS_RECV_DATA, 2)) << "cut at " << cut;
        EXPECT_EQ(server.Received(), (std::vector<std::u16string>{u"hello", u"ok"})) << "cut at " << cut;
    }
}

// Records the byte count of every write under the platform socket while it lives.
class RecordedSends {
  public:
    // Replaces the send entry alone; the other calls stay the real ones. The platform is handed a
    // pointer to the member, so this object has to live as long as the hook is in place.
    RecordedSends() {
        calls_.send = &Send;
        nerlo::SetSocketCallsForTesting(&calls_);
    }
    // A null table puts the real calls back, before the member table goes out of existence.
    ~RecordedSends() { nerlo::SetSocketCallsForTesting(nullptr); }
    // A copy's destructor would take the hook out while the first object still counts on it.
    RecordedSends(const RecordedSends&) = delete;
    RecordedSends& operator=(const RecordedSends&) = delete;

    // Static because the hook is a plain function with no object to reach. The list outlives the
    // recorder, so a test clears it before the part it measures.
    static inline std::vector<size_t> writes;

  private:
    static ssize_t Send(int fd, const iovec* parts, int count) {
        // Notes the size offered to the socket, before it is known how much the kernel takes. The
        // parts of one gathered write count as a single entry, which is how a length field and its
        // text show up as one number.
        RecordedSends::writes.push_back(nerlo::test::PartsLength(parts, count));
        return nerlo::RealSocketCalls().send(fd, parts, count);
    }
    nerlo::SocketCalls calls_ = nerlo::RealSocketCalls();
};

// A message leaves in one write, its length field with its text. With blocking
// sends each reply is written when it is sent; with queued sends the replies of
// one round leave together once the round's handlers have returned, and a send
// outside a pump is written at once.
TEST_F(TcpServer, EachMessageLeavesInOneWriteAndQueuedRepliesOfARoundInOne) {
    for (const int mode : {NP_SEND_BLOCKING, NP_SEND_QUEUED}) {
        const RecordedSends recording;
        // Set before the session exists and set back after the accept: a session keeps the mode it
        // was made with, so later changes do not reach it.
        np_SetSendMode(mode);
        bool answer = true;
        // The handler needs the server's handle, but the host has to exist before the server. The
        // variable is captured by reference and filled in once Init has returned.
        void* handle = nullptr;
        TestHost echoing([&](HostEvent& event) {
            // Other events pass untouched, and so do data events once the test has turned the echo
            // off.
            if (event.message != WM_NTS_RECV_DATA || !answer) return;
            NP_BSTR text = nts_GetData(handle, event.dataKey.c_str());
            nts_SendDataByKey(handle, event.socketKey, text);
            np_SysFreeString(text);
        });
        Server server(echoing);
        handle = server.handle;
        Client client(server.port);
        const uint64_t key = server.Accept(client);
        // From here on the process-wide mode is blocking in both rounds, so a difference in the
        // writes comes from the session's own mode.
        np_SetSendMode(NP_SEND_BLOCKING);
        // Drops whatever the recorder saw during the set-up.
        RecordedSends::writes.clear();

        client.Send("0003one0003two0005three");
        ASSERT_TRUE(echoing.WaitFor(WM_NTS_RECV_DATA, 3));
        EXPECT_EQ(client.Read(23), "0003one0003two0005three");
        // The three messages are 4 + 3, 4 + 3 and 4 + 5 bytes. Blocking replies leave as 7, 7 and
        // 9; queued ones are gathered into one write of 23.
        const std::vector<size_t> expected =
            mode == NP_SEND_QUEUED ? std::vector<size_t>{23} : std::vector<size_t>{7, 7, 9};
        EXPECT_EQ(RecordedSends::writes, expected) << "mode " << mode;

        // The next send comes from the test itself, outside any handler, and its 7 bytes should be
        // written alone.
        answer = false;
        RecordedSends::writes.clear();
        EXPECT_EQ(nts_SendDataByKey(handle, key, u"now"), 0);  // no pump is running
        EXPECT_EQ(client.Read(7), "0003now");
        EXPECT_EQ(RecordedSends::writes, (std::vector<size_t>{7})) << "mode " << mode;
    }
}

// Two messages in one write: the first is answered at once, the second's
// handler looks at the client's side. With blocking sends the reply is there
// already; with queued sends once a pump nested in the handler has begun.
// Then a reply sent right before a close by key, with the client's further
// bytes unread on the socket (the close resets the connection), still arrives.
TEST_F(TcpServer, RepliesLeaveBeforeTheNextHandlerWaitsAndBeforeAClose) {
    for (const int mode : {NP_SEND_BLOCKING, NP_SEND_QUEUED}) {
        np_SetSendMode(mode);
        void* handle = nullptr;
        // Lets the server's handler look at the client's socket. It is set after the client is
        // made, and no data event can arrive before that.
        Client* peer = nullptr;
        std::string seenBySecondHandler;
        TestHost replying([&](HostEvent& event) {
            if (event.message != WM_NTS_RECV_DATA) return;
            NP_BSTR text = nts_GetData(handle, event.dataKey.c_str());
            const std::u16string received(text, np_SysStringLen(text));
            np_SysFreeString(text);
            if (received == u"first") {
                nts_SendDataByKey(handle, event.socketKey, u"reply");
            } else if (received == u"second") {
                // A queued reply normally waits until the round's handlers have returned. A nested
                // pump may wait for a long time, so it sends the queue first; with 0 it does not
                // wait here.
                if (mode == NP_SEND_QUEUED) np_PumpMessages(0);
                char buffer[64];
                // MSG_DONTWAIT makes a missing reply show up as an empty string at once, instead
                // of holding up the handler for the client's receive time-out.
                const ssize_t n = recv(peer->Fd(), buffer, sizeof buffer, MSG_DONTWAIT);
                if (n > 0) seenBySecondHandler.assign(buffer, static_cast<size_t>(n));
            } else {
                // Sent from inside the handler, so these bytes reach the server's socket and are
                // still unread when the session closes a few lines on.
                peer->Send("0006unread");
                nts_SendDataByKey(handle, event.socketKey, u"last words");
                // The 1 asks for the closed event, which the test waits for.
                nts_CloseSessionByKey(handle, event.socketKey, 1);
            }
        });
        Server server(replying);
        handle = server.handle;
        Client client(server.port);
        peer = &client;
        const uint64_t key = server.Accept(client);
        np_SetSendMode(NP_SEND_BLOCKING);

        client.Send("0005first0006second");
        ASSERT_TRUE(replying.WaitFor(WM_NTS_RECV_DATA, 2));
        EXPECT_EQ(seenBySecondHandler, "0005reply") << "mode " << mode;

        // Any text other than "first" and "second" takes the handler's last branch, the reply
        // followed by the close.
        client.Send("0003bye");
        ASSERT_TRUE(replying.WaitForSession(WM_NTS_SESSION_CLOSED, key));
        // Four digits and the ten bytes of "last words". They have to be readable although the
        // close came right after the send.
        EXPECT_EQ(client.Read(14), "0010last words") << "mode " << mode;
    }
}

// The field is read the way atoi reads: leading blanks and a sign are taken, and reading stops at
// the first character that is not a digit. A result below 1 closes the session.
TEST_F(TcpServer, LengthFieldsReadAsTextToInteger) {
    struct Case {
        std::string field;
        bool accepted;
    };
    // The accepted fields all come to 12, the size of "twelve bytes". "12ab" stops after 12,
    // "abcd" has no digits and gives 0, and "-005" gives -5.
    const Case cases[] = {
        {"0000", false}, {"-005", false}, {"abcd", false}, {"  12", true}, {"+012", true}, {"12ab", true},
    };
    Server server(host, {.logLevel = u"ERROR"});
    for (const auto& c : cases) {
        host.Clear();
        Client client(server.port);
        uint64_t key = server.Accept(client);
        // The text follows refused fields as well, so the check for no data event also covers
        // bytes that came right behind them.
        client.Send(c.field + "twelve bytes");
        if (c.accepted) {
            ASSERT_TRUE(host.WaitFor(WM_NTS_RECV_DATA)) << c.field;
            EXPECT_EQ(host.EventsOf(WM_NTS_RECV_DATA).front().dataLength, 12);
            EXPECT_EQ(server.Received(), std::vector<std::u16string>{u"twelve bytes"});
            EXPECT_EQ(nts_IsConnectedByKey(server.handle, key), 1);
        } else {
            ASSERT_TRUE(host.WaitForSession(WM_NTS_SESSION_CLOSED, key)) << c.field;
            EXPECT_TRUE(host.EventsOf(WM_NTS_RECV_DATA).empty()) << c.field;
            EXPECT_TRUE(client.SeesEndOfStream()) << c.field;
            EXPECT_EQ(nts_IsConnectedByKey(server.handle, key), 0);
        }
    }
    // One server handled all the cases, so its log still holds the line of the "-005" session.
    EXPECT_NE(server.Log().find("Length Field Data = -5"), std::string::npos);
}

TEST_F(TcpServer, PeerDisconnectingMidMessageGivesClosedEventOnly) {
    Server server(host, {.logLevel = u"ERROR"});
    // The peer leaves inside the length field twice, then right after a complete field, then
    // inside the text.
    for (const std::string part : {"0", "000", "0005", "0005hell"}) {
        host.Clear();
        Client client(server.port);
        uint64_t key = server.Accept(client);
        client.Send(part);
        // The part has to be read before the close, so that the server holds an unfinished message
        // when the end of the stream arrives.
        PumpReady();
        client.Close();
        ASSERT_TRUE(host.WaitFor(WM_NTS_SESSION_CLOSED)) << part;
        // Comparing the whole list also rules out a data event for the partial text and an error
        // event for an orderly close.
        EXPECT_EQ(host.Messages(), (std::vector<uint32_t>{WM_NTS_SESSION_CONNECTED, WM_NTS_SESSION_CLOSED})) << part;
        EXPECT_EQ(host.EventsOf(WM_NTS_SESSION_CLOSED).front().socketKey, key);
        // The closing session has already left the count when its event is made.
        EXPECT_EQ(host.EventsOf(WM_NTS_SESSION_CLOSED).front().sessionCount, 0);
    }
}

TEST_F(TcpServer, WireTextFollowsTheUtf8FlagBothWays) {
    struct Case {
        const char* codePage;  // nullptr: the default, CP949
        int16_t utf8Flag;
        std::u16string text;
        std::string wire;
    };
    // The length field counts bytes on the wire, not characters. U+00E9 is two bytes in UTF-8 and
    // one in CP1252; the two Hangul syllables are four bytes in CP949 and six in UTF-8.
    const Case cases[] = {
        {nullptr, 1, u"\u00e9", "0002\xC3\xA9"},
        {"CP1252", 0, u"\u00e9", "0001\xE9"},
        {nullptr, 0, u"\uD55C\uAE00", "0004\xC7\xD1\xB1\xDB"},
        {"CP949", 0, u"\uD55C\uAE00", "0004\xC7\xD1\xB1\xDB"},
        {nullptr, 1, u"\uD55C\uAE00", "0006\xED\x95\x9C\xEA\xB8\x80"},
    };
    for (const auto& c : cases) {
        // Empty for the cases that use the default code page. Declared ahead of the server, it
        // goes away after it, so the variable holds for the server's whole life.
        std::optional<AnsiCodePage> codePage;
        if (c.codePage) codePage.emplace(c.codePage);
        host.Clear();
        Server server(host, {.utf8Flag = c.utf8Flag});
        Client client(server.port);
        uint64_t key = server.Accept(client);
        EXPECT_EQ(nts_SendDataByKey(server.handle, key, c.text.c_str()), 0);
        EXPECT_EQ(client.Read(c.wire.size()), c.wire) << Utf8(c.text);
        client.Send(c.wire);
        ASSERT_TRUE(host.WaitFor(WM_NTS_RECV_DATA));
        // Bytes again, without the 4 digits of the field: 6 for the two syllables in UTF-8,
        // although the fetched text has two characters.
        EXPECT_EQ(host.EventsOf(WM_NTS_RECV_DATA).front().dataLength, static_cast<int32_t>(c.wire.size() - 4));
        EXPECT_EQ(server.Received(), std::vector<std::u16string>{c.text}) << Utf8(c.text);
    }
}

TEST_F(TcpServer, Utf8FlagChangesApplyAtTheNextSendAndFetch) {
    // In this code page the single byte E9 is U+00E9; in UTF-8 it would be an unfinished sequence.
    AnsiCodePage cp1252("CP1252");
    Server server(host);
    Client client(server.port);
    uint64_t key = server.Accept(client);
    client.Send("0001\xE9");
    ASSERT_TRUE(host.WaitFor(WM_NTS_RECV_DATA));
    // Values other than 0 and 1 are refused with result 1 and leave the flag as it was.
    EXPECT_EQ(nts_SetUtf8Flag(server.handle, 2), 1);
    EXPECT_EQ(nts_SetUtf8Flag(server.handle, 0), 0);
    // The message arrived while the flag was 1 and still reads as CP1252, because the bytes are
    // converted when they are fetched and not when they are received.
    EXPECT_EQ(server.Received(), std::vector<std::u16string>{u"\u00e9"});
    EXPECT_EQ(nts_SendDataByKey(server.handle, key, u"\u00e9"), 0);
    EXPECT_EQ(client.Read(5), "0001\xE9");
}

// The number is padded with zeros on the left to the full width, and the receiving side has to
// accept the same field.
TEST_F(TcpServer, SendComposesTheLengthFieldForAnyWidth) {
    struct Case {
        int16_t width;
        int16_t incFlag;
        std::string wire;
    };
    // With the flag set the width itself is counted: 32 + 5 gives 37, behind 30 zeros. Width 40
    // has more digits than any integer type needs, and the value is still 5.
    const Case cases[] = {
        {4, 0, "0005hello"},
        {4, 1, "0009hello"},
        {1, 0, "5hello"},
        {32, 1, std::string(30, '0') + "37hello"},
        {40, 0, std::string(39, '0') + "5hello"},
    };
    for (const auto& c : cases) {
        host.Clear();
        Server server(host, {.width = c.width, .incFlag = c.incFlag});
        Client client(server.port);
        uint64_t key = server.Accept(client);
        EXPECT_EQ(nts_SendDataByKey(server.handle, key, u"hello"), 0);
        EXPECT_EQ(client.Read(c.wire.size()), c.wire);
        client.Send(c.wire);  // and the same field is read back
        ASSERT_TRUE(host.WaitFor(WM_NTS_RECV_DATA));
        EXPECT_EQ(server.Received(), std::vector<std::u16string>{u"hello"});
    }
}

TEST_F(TcpServer, RefusedSendsPutNothingOnTheWire) {
    // With a single digit the longest message is 9 bytes, so a text of 10 cannot be announced.
    Server server(host, {.width = 1});
    Client client(server.port);
    uint64_t key = server.Accept(client);
    // The session's own SendData returns the detailed code; the export gives 0 once it has found
    // the session, whatever the send did.
    auto* session = server.Svr().ServerSocket()->GetTcpCltSocketByKey(key);
    ASSERT_NE(session, nullptr);

    EXPECT_EQ(session->SendData(u""), nerlo::kSendInvalidParameter);
    EXPECT_EQ(session->SendData(nullptr), nerlo::kSendInvalidParameter);
    EXPECT_EQ(session->SendData(u"ten bytes!"), nerlo::kSendLengthTooLong) << "10 needs two digits";
    EXPECT_EQ(nts_SendDataByKey(server.handle, key, u"ten bytes!"), 0);
    EXPECT_EQ(nts_SendDataByKey(server.handle, key, u"nine byte"), 0);
    // TCP keeps the order, so a byte from a refused send would have come before the "9".
    EXPECT_EQ(client.Read(10), "9nine byte") << "nothing went out before";
    EXPECT_EQ(nts_IsConnectedByKey(server.handle, key), 1);
    EXPECT_TRUE(host.EventsOf(WM_NTS_SESSION_CLOSED).empty());

    const std::string log = server.Log();
    EXPECT_NE(FindLine(log, "SendData> (127.0.0.1:" + std::to_string(client.LocalPort()) +
                                ") Invalid Parameter, nLength = 0"),
              "");
    // The export's log line is where its caller can see why a send failed; 6 is the code for the
    // text that was too long.
    EXPECT_NE(FindLine(log, "SendDataByKey> SendData() RetVal = 6, IP = 127.0.0.1"), "");

    // With 0 no closed event is posted. No pump runs between here and the end of the test.
    EXPECT_EQ(nts_CloseSessionByKey(server.handle, key, 0), 0);
    // The pointer taken before the close is still used. The closed session stays findable by its
    // key and refuses the send itself, which is why the export below gives 0 and not its code for
    // an unknown session.
    EXPECT_EQ(session->SendData(u"x"), nerlo::kSendSocketInvalid);
    EXPECT_EQ(nts_SendDataByKey(server.handle, key, u"x"), 0) << "found, send attempted";
    EXPECT_NE(FindLine(server.Log(), "Socket is Invalid"), "");
    EXPECT_TRUE(client.SeesEndOfStream());
}

// A real stalled peer: the client connects and never reads, so the kernel's buffers fill up and
// the blocking send has to give up by itself.
TEST_F(TcpServer, PeerThatStopsReadingTimesOutAndTheSessionIsClosed) {
    constexpr int32_t kTimeoutMs = 300;
    // Width 10, because the 8 MiB message needs a seven-digit length and four digits end at 9999.
    Server server(host, {.width = 10, .sendTimeout = kTimeoutMs, .logLevel = u"INFO"});
    // A small receive buffer on the client's side makes the connection fill up sooner.
    Client client(server.port, 4096);
    uint64_t key = server.Accept(client);
    const std::u16string big(8u << 20, u'x');
    EXPECT_EQ(nts_SendDataByKey(server.handle, key, big.c_str()), 0) << "found, send attempted";
    ASSERT_TRUE(host.WaitFor(WM_NTS_SESSION_CLOSED)) << "part of the message went out: the stream is broken";
    EXPECT_EQ(host.EventsOf(WM_NTS_SESSION_CLOSED).front().socketKey, key);
    EXPECT_EQ(nts_IsConnectedByKey(server.handle, key), 0);

    const std::string log = server.Log();
    // The time-out line and the partial-send line both have to be there. The partial send is what
    // ends the session: the peer could no longer tell where the next message begins.
    const std::string timeout = FindLine(log, "SendRawData> Send Data Timeout, Timeout Limit = 300 MS");
    ASSERT_NE(timeout, "");
    EXPECT_NE(FindLine(log, "SendRawData> Part of Data is Sent, Sent Data Len = "), "");
    EXPECT_NE(
        FindLine(log, "SendData> (127.0.0.1:" + std::to_string(client.LocalPort()) + ") SendRawData() Fail, RetVal = "),
        "");
    EXPECT_NE(FindLine(log, "SendDataByKey> SendData() RetVal = 5"), "");
    // The send began after the accept was logged and gave up only once the
    // time-out had passed (stamps have millisecond steps).
    const std::string accepted = FindLine(log, "HandleSessionConnectedEvent> Call FireSessionConnected()");
    ASSERT_NE(accepted, "");
    // Both stamps are cut to whole milliseconds, so a full 300 ms may read as 299.
    EXPECT_GE(nerlo::test::LineTimeMs(timeout) - nerlo::test::LineTimeMs(accepted), kTimeoutMs - 1);
}

// Queued sends to a peer that stops reading are accepted at once. The session
// ends as a send time-out ends it when a send would take the queue past its
// limit (4: nothing of the message left), or when the queue made no progress
// for the send time-out (the test clock moves past it; the time-out is far
// beyond the test's real duration).
TEST_F(TcpServer, QueuedSendsToAPeerThatStopsReadingEndTheSessionAtTheLimitOrTheTimeOut) {
    constexpr int32_t kTimeoutMs = 60000;
    constexpr int kSends = 200;  // 12 MB: past the kernel's buffers, below the default limit
    for (const bool overLimit : {true, false}) {
        // The record is shared by both rounds, and the waits and front() below must not see the
        // first round's closed event.
        host.Clear();
        np_SetSendMode(NP_SEND_QUEUED);
        // Room for four messages of 61440 + 10 bytes (245800 of 262144) but not for a fifth, apart
        // from what the kernel takes on top. The loop is therefore over long before 200 sends.
        if (overLimit) np_SetSendQueueLimit(256 * 1024);
        Server server(host, {.width = 10, .sendTimeout = kTimeoutMs, .logLevel = u"INFO"});
        Client client(server.port, 4096);
        const uint64_t key = server.Accept(client);
        // The session already has its queued mode, so this only cleans up the process-wide
        // setting.
        np_SetSendMode(NP_SEND_BLOCKING);
        const std::u16string text(60 * 1024, u'q');
        int accepted = 0;
        // In the limit round the loop ends when the refused send closes the session; in the other
        // it runs through all the sends. The result is 0 each time, the refused send included, so
        // the connection state is what tells.
        while (accepted < kSends && nts_IsConnectedByKey(server.handle, key) == 1) {
            EXPECT_EQ(nts_SendDataByKey(server.handle, key, text.c_str()), 0);
            ++accepted;
        }
        // 0 goes back to the default limit, which the second round depends on.
        np_SetSendQueueLimit(0);
        if (overLimit) {
            EXPECT_LT(accepted, kSends);
            EXPECT_NE(FindLine(server.Log(), "Send Queue Full"), "");
            // The refused message is dropped whole, unlike the blocking time-out, where part of it
            // is already on the wire.
            EXPECT_NE(FindLine(server.Log(), "SendRawData> Part of Data is Sent, Sent Data Len = 0"), "");
            EXPECT_NE(FindLine(server.Log(), "SendDataByKey> SendData() RetVal = 4"), "");
        } else {
            // Pumping gives the queue a chance to move or to fail. The session must stay open,
            // because the time-out has not run out yet.
            nerlo::test::PumpReady();
            EXPECT_EQ(nts_IsConnectedByKey(server.handle, key), 1) << "every send queued";
            EXPECT_EQ(FindLine(server.Log(), "SendDataByKey> SendData() RetVal"), "");
            // Moves the clock 100 ms past the time-out, so the next pump finds a queue that has
            // stood still for too long.
            npx_SetTickOffsetForTesting(kTimeoutMs + 100);
        }
        ASSERT_TRUE(host.WaitFor(WM_NTS_SESSION_CLOSED)) << (overLimit ? "limit" : "time-out");
        npx_SetTickOffsetForTesting(0);
        EXPECT_EQ(host.EventsOf(WM_NTS_SESSION_CLOSED).front().socketKey, key);
        // Expected in both rounds: going over the limit ends the session along the same path as
        // the time-out, so the line appears there without any time having passed.
        EXPECT_NE(FindLine(server.Log(), "SendRawData> Send Data Timeout, Timeout Limit = 60000 MS"), "");
    }
}

// Sends through the socket seam: the first `budget` bytes go out for real, then
// every send fails with `failure`.
struct ScriptedSend {
    // Static because the hook is a plain function. Both values carry over between tests, so they
    // are set right before the hook goes in.
    static inline size_t budget = 0;
    static inline int failure = 0;
    static ssize_t Send(int fd, const iovec* parts, int count) {
        // Checked first, so a budget of 0 fails the very first call without touching the socket.
        if (budget == 0) {
            errno = failure;
            return -1;
        }
        // A budget smaller than the message gives a partial write. With 6, "0005hello" leaves as
        // "0005he" and reports 6; the loop calls again for the rest and gets the failure.
        ssize_t n = nerlo::test::RealSendAtMost(fd, parts, count, budget);
        // Reduced by what the kernel really took, which may be less than was allowed.
        if (n > 0) budget -= static_cast<size_t>(n);
        return n;
    }
};

// A send that moves the test clock on by a second per call and takes every byte.
struct LateSend {
    // The running offset of the test clock in milliseconds. It keeps its value after a test, so
    // the test sets it back.
    static inline int64_t clockOffset = 0;
    static ssize_t Send(int fd, const iovec* parts, int count) {
        // The clock moves before the real send, so the bytes are taken at a time when a time-out
        // below one second has already passed.
        clockOffset += 1000;
        npx_SetTickOffsetForTesting(clockOffset);
        return nerlo::RealSocketCalls().send(fd, parts, count);
    }
};

// The TCP send loop returns as soon as the last byte is taken: a send that
// completes after the time-out is a plain success without the time-out lines
// (the WebSocket loop logs them).
TEST_F(TcpServer, SendCompletingAfterTheTimeOutReturnsAtTheLastByte) {
    // 500 ms, which the single step of 1000 ms in LateSend is certain to exceed.
    Server server(host, {.sendTimeout = 500});
    Client client(server.port);
    const uint64_t key = server.Accept(client);
    // Filled by position: recv, send, accept, waitWritable. Static, so the table exists for as
    // long as the platform may hold the pointer.
    static const nerlo::SocketCalls late{nerlo::RealSocketCalls().recv, &LateSend::Send,
                                         nerlo::RealSocketCalls().accept, nerlo::RealSocketCalls().waitWritable};
    nerlo::SetSocketCallsForTesting(&late);
    const uint16_t code = nts_SendDataByKey(server.handle, key, u"late");
    // Hook and clock are put back before any check, so a failing check cannot leave them in place
    // for the next test.
    nerlo::SetSocketCallsForTesting(nullptr);
    npx_SetTickOffsetForTesting(0);
    LateSend::clockOffset = 0;
    EXPECT_EQ(code, 0);
    EXPECT_EQ(client.Read(8), "0004late");
    EXPECT_EQ(nts_IsConnectedByKey(server.handle, key), 1);
    // The time is looked at only when bytes are left over, so neither line may appear.
    EXPECT_EQ(FindLine(server.Log(), "Send Data Timeout"), "");
    EXPECT_EQ(FindLine(server.Log(), "Part of Data is Sent"), "");
}

// A send buffer that stays full while the tick counter wraps from 0xFFFFFFFF
// to 0: each attempt moves the clock a second on, and the time-out (a signed
// 32-bit difference of ticks) ends the send after the third.
struct StalledSend {
    static inline int64_t clockOffset = 0;
    // Lets the test see after how many attempts the loop gave up.
    static inline int calls = 0;
    static ssize_t Send(int, const iovec*, int) {
        ++calls;
        clockOffset += 1000;
        npx_SetTickOffsetForTesting(clockOffset);
        // Reports a full buffer, which the send loop tries again until the time-out, as opposed to
        // an error that ends the send at once.
        errno = EWOULDBLOCK;
        return -1;
    }
};

TEST_F(TcpServer, SendTimeOutAcrossTheTickCounterWrap) {
    // Lies between two and three steps of 1000 ms, so the third attempt is the first one past it.
    Server server(host, {.sendTimeout = 2500});
    Client client(server.port);
    const uint64_t key = server.Accept(client);
    auto* session = static_cast<nerlo::CTcpCltSocket*>(server.Svr().ServerSocket()->GetTcpCltSocketByKey(key));
    ASSERT_NE(session, nullptr);
    static const nerlo::SocketCalls stalled{nerlo::RealSocketCalls().recv, &StalledSend::Send,
                                            nerlo::RealSocketCalls().accept, nerlo::RealSocketCalls().waitWritable};
    // The starting value is worked out from the plain counter below, so no offset may be active
    // while it is read.
    npx_SetTickOffsetForTesting(0);
    StalledSend::calls = 0;
    // Puts the counter 1500 ticks before 0xFFFFFFFF. The attempts move it to 500 before the end,
    // then past the wrap to about 499, then to about 1499. As 32-bit differences from the start
    // these are 1000, 2000 and 3000, and 3000 is the first beyond 2500.
    StalledSend::clockOffset = static_cast<int64_t>(0xFFFFFFFFu - 1500) - static_cast<int64_t>(npx_GetTickCount());
    npx_SetTickOffsetForTesting(StalledSend::clockOffset);
    nerlo::SetSocketCallsForTesting(&stalled);
    const int32_t code = session->SendData(u"never sent");  // the export reports 0 whatever the send gave
    nerlo::SetSocketCallsForTesting(nullptr);
    // Read while the offset is still active; the small value proves that the counter went through
    // 0.
    const uint32_t after = npx_GetTickCount();
    npx_SetTickOffsetForTesting(0);
    // No byte of the length field got out, so this is a failure of the field and the session may
    // stay open.
    EXPECT_EQ(code, nerlo::kSendLengthFieldFailed);
    EXPECT_LT(after, 10000u) << "the counter wrapped during the send";
    EXPECT_EQ(StalledSend::calls, 3);
    EXPECT_NE(FindLine(server.Log(), "SendRawData> Send Data Timeout, Timeout Limit = 2500 MS"), "");
    EXPECT_EQ(nts_IsConnectedByKey(server.handle, key), 1) << "nothing went out, the stream is intact";
}

TEST_F(TcpServer, FailedSendClosesTheSessionOnlyWhenBytesWentOut) {
    struct Case {
        size_t budget;
        int failure;
        int32_t code;
        std::string wire;  // what the peer got
        bool closed;
    };
    // What decides is the number of bytes that left, not the kind of error. With 0 the session
    // goes on. With 2 the peer has half a length field, with 4 the whole field and no text, with 6
    // also "he"; in these three it could not find the next message, so the session closes. The
    // code tells whether the field or the text was cut.
    const Case cases[] = {
        {0, EWOULDBLOCK, nerlo::kSendLengthFieldFailed, "", false},
        {0, EPIPE, nerlo::kSendLengthFieldFailed, "", false},
        {2, EWOULDBLOCK, nerlo::kSendLengthFieldFailed, "00", true},
        {2, EPIPE, nerlo::kSendLengthFieldFailed, "00", true},
        {4, EPIPE, nerlo::kSendDataFieldFailed, "0005", true},
        {6, EWOULDBLOCK, nerlo::kSendDataFieldFailed, "0005he", true},
    };
    static const nerlo::SocketCalls scripted{nerlo::RealSocketCalls().recv, &ScriptedSend::Send,
                                             nerlo::RealSocketCalls().accept, nerlo::RealSocketCalls().waitWritable};
    // A short time-out, because the EWOULDBLOCK cases are tried again until it runs out.
    Server server(host, {.sendTimeout = 50, .logLevel = u"ERROR"});
    for (const auto& c : cases) {
        host.Clear();
        Client client(server.port);
        uint64_t key = server.Accept(client);
        auto* session = static_cast<nerlo::CTcpCltSocket*>(server.Svr().ServerSocket()->GetTcpCltSocketByKey(key));
        ASSERT_NE(session, nullptr);
        ScriptedSend::budget = c.budget;
        ScriptedSend::failure = c.failure;
        nerlo::SetSocketCallsForTesting(&scripted);
        const int32_t code = session->SendData(u"hello");
        nerlo::SetSocketCallsForTesting(nullptr);
        EXPECT_EQ(code, c.code) << c.budget << " " << c.failure;
        // Checked before the pump: the send itself marks the session as closed, while the event
        // reaches the host only when the loop runs.
        EXPECT_EQ(session->ConnectFlag(), c.closed ? 0 : 1) << c.budget << " " << c.failure;
        PumpReady();
        EXPECT_EQ(host.SessionEvents(WM_NTS_SESSION_CLOSED, key).size(), c.closed ? 1u : 0u)
            << c.budget << " " << c.failure;
        if (c.closed) {
            // Asks for more than was sent, so the read returns what there is when the stream ends.
            // That shows both the bytes and the close.
            EXPECT_EQ(client.Read(16), c.wire) << "then the end of the stream";
        } else {
            // The hook is out, so this is a real send. It would be unreadable behind any leftover
            // bytes of the failed one.
            EXPECT_EQ(nts_SendDataByKey(server.handle, key, u"ok"), 0);
            EXPECT_EQ(client.Read(6), "0002ok") << "the stream is still framed";
        }
    }
}

TEST_F(TcpServer, ResetPeerGivesClosedThenErrorEvent) {
    Server server(host);
    Client client(server.port);
    uint64_t key = server.Accept(client);
    // Taken while the connection is up, for the error text below.
    const uint32_t port = client.LocalPort();
    client.Reset();
    ASSERT_TRUE(host.WaitFor(WM_NTS_SOCKET_ERROR));
    // The order is part of what a host sees: a broken connection gives the closed event first and
    // then the error that explains it.
    EXPECT_EQ(host.Messages(),
              (std::vector<uint32_t>{WM_NTS_SESSION_CONNECTED, WM_NTS_SESSION_CLOSED, WM_NTS_SOCKET_ERROR}));
    const HostEvent error = host.EventsOf(WM_NTS_SOCKET_ERROR).front();
    EXPECT_EQ(error.errorCode, ECONNRESET);
    EXPECT_EQ(error.errorText, u"Failed OnClose (127.0.0.1:" + nerlo::AsciiToUtf16(std::to_string(port)) + u")");
    EXPECT_EQ(error.hServer, server.Value());
    // The session has left the count by then, in contrast to an error from the receive
    // notification, which is posted while it still counts.
    EXPECT_EQ(error.sessionCount, 0);
    EXPECT_EQ(nts_IsConnectedByKey(server.handle, key), 0);
}

TEST_F(TcpServer, InjectedReceiveFailureClosesWithClosedThenErrorEvent) {
    Server server(host, {.logLevel = u"ERROR"});
    Client client(server.port);
    server.Accept(client);
    // A lambda without captures converts to the plain function pointer the table needs. Real data
    // still wakes the session; reading it is what fails.
    static const nerlo::SocketCalls failingRecv{[](int, void*, size_t) -> ssize_t {
                                                    errno = ETIMEDOUT;
                                                    return -1;
                                                },
                                                nerlo::RealSocketCalls().send, nerlo::RealSocketCalls().accept,
                                                nerlo::RealSocketCalls().waitWritable};
    nerlo::SetSocketCallsForTesting(&failingRecv);
    client.Send("0005hello");
    // The result is kept so that the hook comes out before the ASSERT, which could otherwise leave
    // the test with the failing recv in place.
    bool errored = host.WaitFor(WM_NTS_SOCKET_ERROR);
    nerlo::SetSocketCallsForTesting(nullptr);
    ASSERT_TRUE(errored);
    EXPECT_EQ(host.Messages(),
              (std::vector<uint32_t>{WM_NTS_SESSION_CONNECTED, WM_NTS_SESSION_CLOSED, WM_NTS_SOCKET_ERROR}));
    EXPECT_EQ(host.EventsOf(WM_NTS_SOCKET_ERROR).front().errorCode, ETIMEDOUT);
}

TEST_F(TcpServer, ReceiveNotificationErrorGivesErrorThenClosedEvent) {
    Server server(host);
    Client client(server.port);
    uint64_t key = server.Accept(client);
    const uint32_t port = client.LocalPort();
    // The platform reports broken connections through OnClose; the receive
    // notification's error path is reached on the session itself.
    server.Svr().ServerSocket()->GetTcpCltSocketByKey(key)->OnReceive(ECONNABORTED);
    ASSERT_TRUE(host.WaitFor(WM_NTS_SESSION_CLOSED));
    // The other way round from a reset: the notification reports its error first and closes the
    // session afterwards.
    EXPECT_EQ(host.Messages(),
              (std::vector<uint32_t>{WM_NTS_SESSION_CONNECTED, WM_NTS_SOCKET_ERROR, WM_NTS_SESSION_CLOSED}));
    const HostEvent error = host.EventsOf(WM_NTS_SOCKET_ERROR).front();
    EXPECT_EQ(error.errorCode, ECONNABORTED);
    EXPECT_EQ(error.errorText, u"Failed OnReceive (127.0.0.1:" + nerlo::AsciiToUtf16(std::to_string(port)) + u")");
    EXPECT_EQ(error.sessionCount, 1) << "posted before the close";
    EXPECT_NE(
        FindLine(server.Log(), "OnReceive> (127.0.0.1:" + std::to_string(port) +
                                   ") OnReceive() Funcation is Called, nErrorCode = " + std::to_string(ECONNABORTED)),
        "");
    EXPECT_TRUE(client.SeesEndOfStream());
}

// Takes one session through a message, a reply, a split message and a refused field, and a second
// one through the server's teardown, so that the lines of each step are in one log.
TEST_F(TcpServer, SessionLogLinesAtTheirLevels) {
    Server server(host);
    Client client(server.port);
    uint64_t key = server.Accept(client);
    client.Send("0005hello");
    ASSERT_TRUE(host.WaitFor(WM_NTS_RECV_DATA));
    EXPECT_EQ(nts_SendDataByKey(server.handle, key, u"hey"), 0);
    EXPECT_EQ(client.Read(7), "0003hey");
    client.Send("0002");  // the data field in a later notification: the second pass form
    // Makes the server read the field "0002" alone, so that the text arrives with the data length
    // already known.
    PumpReady();
    client.Send("ok");
    ASSERT_TRUE(host.WaitFor(WM_NTS_RECV_DATA, 2));
    // A length of 0 is refused with -4, the source of the last ERROR lines in the list, and closes
    // the session.
    client.Send("0000");
    ASSERT_TRUE(host.WaitForSession(WM_NTS_SESSION_CLOSED, key));
    Client open(server.port);
    server.Accept(open);
    server.Destroy();  // the open session is closed and deleted without an event

    // Read after Destroy so that the destructor lines are included. The directory belongs to the
    // Server object and is still there.
    const std::string log = LogTextIn(server.logs.Path());
    const std::string peer = "(127.0.0.1:" + std::to_string(client.LocalPort()) + ")";
    const std::string openPeer = "(127.0.0.1:" + std::to_string(open.LocalPort()) + ")";
    // Each entry is looked up by itself, so neither the order nor the number of times a line
    // appears is checked. The level tag is part of the text, so moving a line to another level
    // fails the test.
    const std::vector<std::string> lines = {
        "[INFO ] OnReceive> " + peer + " Before Call RecvEventProcess",
        "[INFO ] RecvEventProcess> " + peer + " nLoopCount = 0",
        "[INFO ] RecvEventProcess> " + peer + " Before Call RecvLengthField",
        "[INFO ] RecvLengthField> " + peer + " After Call Receive() Ret = 4",
        "[DEBUG] RecvLengthField> " + peer + " Recv Length Field, m_nLengthFieldBufferPos = 4",
        "[ERROR] RecvLengthField> " + peer + " Length Field Data = 5",
        "[ERROR] RecvLengthField> " + peer + " Data Field Length = 5",
        "[INFO ] AllocRecvBuffer> " + peer + " Init Buffer.",
        "[INFO ] AllocRecvBuffer> " + peer + " Set m_nRecvBufferPos = 0, m_nLengthFieldBufferPos = 0",
        "[INFO ] RecvLengthField> " + peer + " Return, nRecvDataLength = 4",
        "[ERROR] RecvEventProcess> " + peer + " RecvLengthField() Return 4, m_nDataLength = 5",
        "[INFO ] RecvEventProcess> " + peer + " Before Call RecvDataField, m_nDataLength = 5",
        "[INFO ] RecvDataField> " + peer + " After Call Receive(), nRecvDataLength = 5",
        "[DEBUG] RecvDataField> " + peer + " Recv Data Length = 5",
        "[INFO ] RecvDataField> " + peer + " Call FireRecvData()",
        "[INFO ] FreeRecvBuffer> " + peer + " Free m_pRecvBuffer, Set m_pRecvBuffer = NULL",
        "[INFO ] FreeRecvBuffer> " + peer + " Set m_nRecvBufferPos = 0, m_nDataLength = 0",
        "[INFO ] RecvDataField> " + peer + " Return, nRecvDataLength = 5",
        "[INFO ] RecvEventProcess> " + peer + " After RecvDataField() 1, m_nDataLength =  0",
        "[INFO ] RecvEventProcess> " + peer + " nLoopCount = 1",
        "[INFO ] RecvEventProcess> " + peer + " After RecvDataField() 2, m_nDataLength =  0",
        "[ERROR] RecvLengthField> " + peer + " WSAEWOULDBLOCK, Return 0",
        "[INFO ] RecvEventProcess> " + peer + " RecvLengthField() Return 0, m_nDataLength = 0",
        "[INFO ] OnReceive> " + peer + " After Call RecvEventProcess",
        "[DEBUG] SendData> " + peer + " Try To Send Data, Length = 4",
        "[DEBUG] RecvLengthField> " + peer + " Invalid Data Field, Length = 0, Return -4",
        "[ERROR] RecvEventProcess> " + peer + " RecvLengthField() Fail, RetVal = -4",
        "[INFO ] CloseSession> " + peer + " Close Socket.",
        "[INFO ] CloseSession> " + openPeer + " Close Socket.",
        "[INFO ] ~CNTcpCltSocket> " + peer + " Free Length Field Buffer.",
        "[INFO ] ~CNTcpCltSocket> " + openPeer + " Free Length Field Buffer.",
    };
    for (const auto& line : lines) EXPECT_NE(FindLine(log, line), "") << line;
    // The one closed event belongs to the session with the refused field.
    EXPECT_EQ(host.SessionEvents(WM_NTS_SESSION_CLOSED, key).size(), 1u);
    EXPECT_EQ(host.EventsOf(WM_NTS_SESSION_CLOSED).size(), 1u) << "teardown posts nothing";
}

TEST_F(TcpServer, CloseSessionPostsTheClosedEventOnlyWhenAskedAndOnce) {
    Server server(host);
    Client first(server.port);
    Client second(server.port);
    uint64_t key1 = server.Accept(first);
    uint64_t key2 = server.Accept(second);
    // Both sessions are counted before either is closed.
    EXPECT_EQ(nts_GetSessionCount(server.handle), 2);
    // A flag of 0 closes silently; the pump that follows gives an unwanted event time to show up.
    EXPECT_EQ(nts_CloseSessionByKey(server.handle, key1, 0), 0);
    PumpReady();
    EXPECT_TRUE(host.EventsOf(WM_NTS_SESSION_CLOSED).empty());
    const std::u16string ip = u"127.0.0.1";
    // Any flag other than 0 asks for the event, not just 1.
    EXPECT_EQ(nts_CloseSession(server.handle, ip.c_str(), static_cast<int32_t>(second.LocalPort()), 2), 0);
    ASSERT_TRUE(host.WaitFor(WM_NTS_SESSION_CLOSED));
    EXPECT_EQ(host.EventsOf(WM_NTS_SESSION_CLOSED).front().socketKey, key2);
    EXPECT_EQ(nts_CloseSessionByKey(server.handle, key2, 1), 0) << "already closed";
    PumpReady();
    // The second close found the session, returned 0 and posted nothing, so a host hears of each
    // close once at most.
    EXPECT_EQ(host.EventsOf(WM_NTS_SESSION_CLOSED).size(), 1u);
    EXPECT_EQ(nts_GetSessionCount(server.handle), 0);
    EXPECT_EQ(nts_IsConnected(server.handle, ip.c_str(), static_cast<int32_t>(second.LocalPort())), 0);
    EXPECT_TRUE(first.SeesEndOfStream());
    EXPECT_TRUE(second.SeesEndOfStream());
}

TEST_F(TcpServer, ExportResultsForAddressesKeysAndSettings) {
    Server server(host);
    Client client(server.port);
    uint64_t key = server.Accept(client);
    const std::u16string ip = u"127.0.0.1";
    const auto port = static_cast<int32_t>(client.LocalPort());
    void* h = server.handle;
    // The calls run in order on one live session. Sends give 1 for a bad address and for an
    // unknown session alike, while the closes tell them apart with 1 and 2; the two IsConnected
    // calls answer 1 or 0. key + 1000 stands for a key no session has.
    const ResultCase cases[] = {
        {"SendData open", [&] { return nts_SendData(h, ip.c_str(), port, u"hi"); }, 0},
        {"SendData null address", [&] { return nts_SendData(h, nullptr, port, u"hi"); }, 1},
        {"SendData empty address", [&] { return nts_SendData(h, u"", port, u"hi"); }, 1},
        {"SendData port 0", [&] { return nts_SendData(h, ip.c_str(), 0, u"hi"); }, 1},
        {"SendData no session", [&] { return nts_SendData(h, u"10.0.0.1", 5, u"hi"); }, 1},
        {"SendData empty text", [&] { return nts_SendData(h, ip.c_str(), port, u""); }, 0},
        {"SendDataByKey unknown", [&] { return nts_SendDataByKey(h, key + 1000, u"hi"); }, 1},
        {"CloseSession null address", [&] { return nts_CloseSession(h, nullptr, port, 1); }, 1},
        {"CloseSession port -1", [&] { return nts_CloseSession(h, ip.c_str(), -1, 1); }, 1},
        {"CloseSession no session", [&] { return nts_CloseSession(h, u"10.0.0.1", 5, 1); }, 2},
        {"CloseSessionByKey unknown", [&] { return nts_CloseSessionByKey(h, key + 1000, 1); }, 2},
        {"IsConnected open", [&] { return nts_IsConnected(h, ip.c_str(), port); }, 1},
        {"IsConnected null address", [&] { return nts_IsConnected(h, nullptr, port); }, 0},
        {"IsConnected unknown", [&] { return nts_IsConnected(h, u"10.0.0.1", 5); }, 0},
        {"IsConnectedByKey open", [&] { return nts_IsConnectedByKey(h, key); }, 1},
        {"IsConnectedByKey unknown", [&] { return nts_IsConnectedByKey(h, key + 1000); }, 0},
        {"SetSendTimeout 0", [&] { return nts_SetSendTimeout(h, 0); }, 1},
        {"SetSendTimeout 2000", [&] { return nts_SetSendTimeout(h, 2000); }, 0},
        {"SetUtf8Flag 2", [&] { return nts_SetUtf8Flag(h, 2); }, 1},
        {"SetUtf8Flag 1", [&] { return nts_SetUtf8Flag(h, 1); }, 0},
        {"SetLogFlag 1", [&] { return nts_SetLogFlag(h, 1); }, 0},
        {"SetBindPortNo -1", [&] { return nts_SetBindPortNo(h, -1); }, 2},
        {"SetBindPortNo 0", [&] { return nts_SetBindPortNo(h, 0); }, 2},
        {"GetSessionCount", [&] { return nts_GetSessionCount(h); }, 1},
    };
    ExpectResults(cases);
    // The refused 0 earlier in the table left no trace; the accepted value is the one in force.
    EXPECT_EQ(server.Svr().SendTimeout(), 2000);
    // Of all the sends in the table, the first is the one that put bytes on the wire. An empty
    // text also gives 0, since its session was found, but sends nothing.
    EXPECT_EQ(client.Read(6), "0002hi");

    const std::string log = server.Log();
    for (const char* line : {
             "SendData> Can't Find Client Socket, IP = 10.0.0.1, Port = 5",
             "CloseSession> Can't Find Client Socket, IP = 10.0.0.1, Port = 5",
             "IsConnected> Can't Find Client Socket, IP = 10.0.0.1, Port = 5",
             "SetBindPortNo> Invalid Port Number, PortNo = -1",
             "SetSendTimeout> nSendTimeout = 0",
             "SetUtf8Flag> nUtf8Flag = 2",
         }) {
        EXPECT_NE(FindLine(log, line), "") << line;
    }
    // Calls by key log the key instead of the address and port.
    const std::string unknownKey = std::to_string(key + 1000);
    EXPECT_NE(FindLine(log, "SendDataByKey> Can't Find Client Socket, nSocketKey = " + unknownKey), "");
    EXPECT_NE(FindLine(log, "CloseSession> Can't Find Client Socket, nSocketKey = " + unknownKey), "");
    EXPECT_NE(FindLine(log, "IsConnected> Can't Find Client Socket, nSocketKey = " + unknownKey), "");
    // A null address finds nothing without asking the registry.
    const std::string nullPeer = ", Port = " + std::to_string(port);
    EXPECT_NE(FindLine(log, "IsConnected> Can't Find Client Socket, IP = (null)" + nullPeer), "");
    EXPECT_EQ(FindLine(log, "GetTcpCltSocket> Can't Find Client Socket, IP = " + nullPeer), "");

    // A stop and a start with port 0 listen again on the port given at Init.
    EXPECT_EQ(nts_StopNerloTcpSvr(h, 0, 0), 0);
    // A stopped server can be started again on the same handle.
    EXPECT_EQ(nts_StartNerloTcpSvr(h, 0), 0);
    Client again(server.port);
    server.Accept(again);
}

TEST_F(TcpServer, NullHandleResults) {
    const std::u16string ip = u"127.0.0.1";
    // A null handle is noticed before the other arguments: flag 7, time-out 0 and port -1 all give
    // 0 here, though a live server refuses them. nts_Destroy is the exception with -9. GetData
    // returns a pointer, so its case turns null into 0.
    const ResultCase cases[] = {
        {"Destroy", [] { return nts_Destroy(nullptr); }, -9},
        {"Start", [] { return nts_StartNerloTcpSvr(nullptr, 9000); }, 0},
        {"Stop", [] { return nts_StopNerloTcpSvr(nullptr, 1, 1); }, 0},
        {"SendData", [&] { return nts_SendData(nullptr, ip.c_str(), 5, u"x"); }, 0},
        {"SendDataByKey", [] { return nts_SendDataByKey(nullptr, 1, u"x"); }, 0},
        {"GetData is null", [] { return nts_GetData(nullptr, u"KEY") == nullptr ? 0 : 1; }, 0},
        {"CloseSession", [&] { return nts_CloseSession(nullptr, ip.c_str(), 5, 1); }, 0},
        {"CloseSessionByKey", [] { return nts_CloseSessionByKey(nullptr, 1, 1); }, 0},
        {"IsConnected", [&] { return nts_IsConnected(nullptr, ip.c_str(), 5); }, 0},
        {"IsConnectedByKey", [] { return nts_IsConnectedByKey(nullptr, 1); }, 0},
        {"SetSendTimeout", [] { return nts_SetSendTimeout(nullptr, 0); }, 0},
        {"SetUtf8Flag", [] { return nts_SetUtf8Flag(nullptr, 7); }, 0},
        {"SetLogFlag", [] { return nts_SetLogFlag(nullptr, 1); }, 0},
        {"GetSessionCount", [] { return nts_GetSessionCount(nullptr); }, 0},
        {"SetBindPortNo", [] { return nts_SetBindPortNo(nullptr, -1); }, 0},
    };
    ExpectResults(cases);
}

TEST_F(TcpServer, HandleWhoseInitDidNotRunGivesNine) {
    // Init always runs the body, so only a control object made here lacks it.
    auto* svr = new nerlo::CNerloTcpSvr(u"raw", host.Window(), &nerlo::MakeTcpSession);
    void* h = nerlo::CNerloSvrCtrl::ToHandle(svr);
    const std::u16string ip = u"127.0.0.1";
    // Calls that need the listening socket or the log give 9 before Init's body has run. Queries
    // answer 0 as if no session existed, and plain settings are stored and give 0 as well.
    const ResultCase cases[] = {
        {"Start", [&] { return nts_StartNerloTcpSvr(h, 9000); }, 9},
        {"Stop", [&] { return nts_StopNerloTcpSvr(h, 1, 1); }, 9},
        {"SendData", [&] { return nts_SendData(h, ip.c_str(), 5, u"x"); }, 9},
        {"SendDataByKey", [&] { return nts_SendDataByKey(h, 1, u"x"); }, 9},
        {"CloseSession", [&] { return nts_CloseSession(h, ip.c_str(), 5, 1); }, 9},
        {"CloseSessionByKey", [&] { return nts_CloseSessionByKey(h, 1, 1); }, 9},
        {"SetBindPortNo", [&] { return nts_SetBindPortNo(h, 9000); }, 9},
        {"SetLogFlag without a log", [&] { return nts_SetLogFlag(h, 1); }, 9},
        {"IsConnected", [&] { return nts_IsConnected(h, ip.c_str(), 5); }, 0},
        {"IsConnectedByKey", [&] { return nts_IsConnectedByKey(h, 1); }, 0},
        {"GetSessionCount", [&] { return nts_GetSessionCount(h); }, 0},
        {"SetSendTimeout", [&] { return nts_SetSendTimeout(h, 100); }, 0},
        {"SetUtf8Flag", [&] { return nts_SetUtf8Flag(h, 0); }, 0},
    };
    ExpectResults(cases);
    // Goes back through the export like a handle from Init, so a control object that was never set
    // up has to survive Destroy.
    EXPECT_EQ(nts_Destroy(h), 0);
}

TEST_F(TcpServer, InitRefusesPortAndWidthBelowOne) {
    struct Case {
        int32_t port;
        int16_t width;
        const char* line;  // nullptr: Init succeeds
    };
    // The port is checked before the width: -5 with width 0 logs the port line. The last case
    // shows that a width has no small upper bound. The server is never started here, so 9000 is
    // not listened on.
    const Case cases[] = {
        {0, 4, "InitServerSocket> Invalid Port Number, PortNo = 0"},
        {-5, 0, "InitServerSocket> Invalid Port Number, PortNo = -5"},
        {9000, 0, "InitServerSocket> Invalid Length Field Length, LengthFieldLength = 0"},
        {9000, -3, "InitServerSocket> Invalid Length Field Length, LengthFieldLength = -3"},
        {9000, 32767, nullptr},
    };
    for (const auto& c : cases) {
        // A new directory for each case, so a line from an earlier case cannot satisfy the search.
        TempDir logs;
        const std::u16string dir = logs.Path16();
        void* h = nts_InitNerloTcpSvr(u"init", host.Window(), c.port, 1000, 2, c.width, 0, 1, dir.c_str(), u"tcp",
                                      u"DEBUG", 0);
        // Read before the result is looked at, because a refused Init gives no handle and the log
        // is the only place that names the reason.
        const std::string log = LogTextIn(logs.Path());
        if (c.line == nullptr) {
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(nerlo::CNerloSvrCtrl::FromHandle<nerlo::CNerloTcpSvr>(h)->Utf8Flag(), 1) << "2 keeps 1";
            EXPECT_NE(FindLine(log,
                               "InitServerSocket> Set Bind PortNo = 9000, Length Field Length = "
                               "32767, nLenIncFlag = 0"),
                      "");
            EXPECT_EQ(nts_Destroy(h), 0);
        } else {
            EXPECT_EQ(h, nullptr) << c.line;
            EXPECT_NE(FindLine(log, c.line), "") << c.line;
        }
    }
}

// Both servers share a process and a host window, so settings, keys and events have to be told
// apart by handle.
TEST_F(TcpServer, TwoServersInOneProcessAreKeptApart) {
    Server one(host, {.name = u"one"});
    Server two(host, {.incFlag = 1, .name = u"two"});
    Client a(one.port);
    Client b(two.port);
    uint64_t keyA = one.Accept(a);
    uint64_t keyB = two.Accept(b);
    a.Send("0003one");
    // This server counts the field's own digits, so "two" is announced as 3 + 4 = 7, while the
    // other takes "0003one".
    b.Send("0007two");
    ASSERT_TRUE(host.WaitFor(WM_NTS_RECV_DATA, 2));
    for (const auto& e : host.EventsOf(WM_NTS_RECV_DATA)) {
        EXPECT_EQ(e.svrName, e.hServer == one.Value() ? u"one" : u"two");
        // A key of one server finds nothing in the other.
        EXPECT_EQ((e.hServer == one.Value() ? two : one).GetData(e.dataKey), u"");
    }
    // The fetch through the wrong server used nothing up: both texts are still there for their
    // owners.
    EXPECT_EQ(one.Received(), std::vector<std::u16string>{u"one"});
    EXPECT_EQ(two.Received(), std::vector<std::u16string>{u"two"});
    // A session key is looked up in the server it is given to, so the other server's key counts as
    // unknown.
    EXPECT_EQ(nts_IsConnectedByKey(one.handle, keyB), 0);
    EXPECT_EQ(nts_SendDataByKey(one.handle, keyB, u"x"), 1);
    EXPECT_EQ(nts_SendDataByKey(two.handle, keyB, u"x"), 0);
    EXPECT_EQ(b.Read(5), "0005x");
    // The last argument asks for closed events for the sessions that the stop ends.
    EXPECT_EQ(nts_StopNerloTcpSvr(one.handle, 1, 1), 0);
    ASSERT_TRUE(host.WaitFor(WM_NTS_SESSION_CLOSED));
    EXPECT_EQ(host.EventsOf(WM_NTS_SESSION_CLOSED).front().socketKey, keyA);
    EXPECT_EQ(nts_GetSessionCount(one.handle), 0);
    EXPECT_EQ(nts_GetSessionCount(two.handle), 1);
}

}  // namespace

namespace {

// An hour, so that only the test clock can run it out.
constexpr uint32_t kStallTimeoutMs = 3600 * 1000;

}  // namespace

// Sessions stalled inside a length field or a data field are closed, with the
// closed event, once the test clock passes the stall time-out; sessions
// between whole messages, or that never sent anything, stay open.
TEST_F(TcpServer, StalledSessionsCloseAndIdleOnesStay) {
    // In place before the server is made and, being declared first, still there when it goes.
    nerlo::test::SessionLimitsScope limits(kStallTimeoutMs, 0);
    Server server(host, {.logLevel = u"ERROR"});
    struct Case {
        const char* name;
        std::string sent;
        bool stalls;
    };
    const Case cases[] = {
        {"half a length field", "00", true},
        {"length field and half the data", "0005he", true},
        {"a whole message", "0005hello", false},
        {"nothing", "", false},
    };
    // Kept until the end so that the connections stay open; a client that went out of scope would
    // close its session and look like a stall. Clients, keys and cases share one index.
    std::vector<std::unique_ptr<Client>> clients;
    std::vector<uint64_t> keys;
    for (const Case& c : cases) {
        clients.push_back(std::make_unique<Client>(server.port));
        keys.push_back(server.Accept(*clients.back()));
        if (!c.sent.empty()) clients.back()->Send(c.sent);
    }
    // The whole message is the one case that gives a data event. The pump after it lets the server
    // take in the partial ones as well.
    ASSERT_TRUE(host.WaitFor(WM_NTS_RECV_DATA));
    PumpReady();
    EXPECT_TRUE(host.EventsOf(WM_NTS_SESSION_CLOSED).empty()) << "nothing stalled yet";

    // One second past the time-out for every session at once, so what separates them is whether a
    // message was left unfinished.
    limits.MoveClockAhead(kStallTimeoutMs + 1000);
    ASSERT_TRUE(PumpUntil([&] { return host.EventsOf(WM_NTS_SESSION_CLOSED).size() == 2; }));
    // Gives a wrongly closed idle session the chance to show up before the counts are checked.
    PumpReady();
    const std::string log = server.Log();
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(host.SessionEvents(WM_NTS_SESSION_CLOSED, keys[i]).size(), cases[i].stalls ? 1u : 0u);
        EXPECT_EQ(nts_IsConnectedByKey(server.handle, keys[i]), cases[i].stalls ? 0 : 1);
        const std::string line =
            "CloseIfStalled> (127.0.0.1:" + std::to_string(clients[i]->LocalPort()) + ") Nothing Received For ";
        // The log line has to be there exactly for the stalled sessions and missing for the
        // others.
        EXPECT_EQ(!FindLine(log, line).empty(), cases[i].stalls);
        if (cases[i].stalls) {
            EXPECT_TRUE(clients[i]->SeesEndOfStream());
        }
    }
    // The idle session still takes messages.
    clients[2]->Send("0002ok");
    // The count includes the "hello" from the beginning, whose text has not been fetched yet
    // either.
    ASSERT_TRUE(host.WaitFor(WM_NTS_RECV_DATA, 2));
    EXPECT_EQ(server.Received(), (std::vector<std::u16string>{u"hello", u"ok"}));
}

// A time-out beyond the longest is taken as the longest, and a session stalled
// for longer than that is still closed (the tick difference has not wrapped).
TEST_F(TcpServer, StallTimeoutBeyondTheLongestIsTheLongest) {
    // The largest value the parameter holds, far beyond what a signed difference of 32-bit ticks
    // can measure.
    nerlo::test::SessionLimitsScope limits(UINT32_MAX, 0);
    Server server(host);
    EXPECT_EQ(server.Svr().ServerSocket()->StallTimeoutMs(), NP_STALL_TIMEOUT_MAX_MS);
    Client client(server.port);
    const uint64_t key = server.Accept(client);
    client.Send("00");
    PumpReady();
    // The sum is made in 64 bits, so adding the extra second cannot wrap it.
    limits.MoveClockAhead(int64_t{NP_STALL_TIMEOUT_MAX_MS} + 1000);
    ASSERT_TRUE(host.WaitForSession(WM_NTS_SESSION_CLOSED, key));
    EXPECT_TRUE(client.SeesEndOfStream());
}

// A length field over the host's maximum ends the session with the closed
// event and no data event, before a buffer is made; a message of the maximum
// passes. Without a maximum a claimed 2^31 - 1 bytes only waits for its bytes.
TEST_F(TcpServer, MaxMessageSizeRefusesLongerLengthFields) {
    {
        // A maximum of 16 bytes for the text; the 4 digits of the field are not part of it.
        nerlo::test::SessionLimitsScope limits(0, 16);
        Server server(host);
        Client client(server.port);
        const uint64_t key = server.Accept(client);
        // Exactly the maximum, so the limit is inclusive; the 17 bytes that follow on the same
        // session are the first length refused.
        client.Send("0016" + std::string(16, 'm'));
        ASSERT_TRUE(host.WaitFor(WM_NTS_RECV_DATA));
        client.Send("0017" + std::string(17, 'm'));
        ASSERT_TRUE(host.WaitForSession(WM_NTS_SESSION_CLOSED, key));
        EXPECT_TRUE(client.SeesEndOfStream());
        EXPECT_EQ(host.EventsOf(WM_NTS_RECV_DATA).size(), 1u);
        const std::string peer = "(127.0.0.1:" + std::to_string(client.LocalPort()) + ")";
        const std::string log = server.Log();
        EXPECT_NE(
            FindLine(log, "[ERROR] AllocRecvBuffer> " + peer + " Data Field Length Refused, Length = 17, Limit = 16"),
            "");
        // The refusal is reported like a failed allocation, for 17 bytes and one more, so the
        // caller goes down its existing -4 path and the session closes.
        EXPECT_NE(
            FindLine(log, "[ERROR] AllocRecvBuffer> " + peer + " malloc(18) Fail, ErrCode = " + std::to_string(ENOMEM)),
            "");
        EXPECT_NE(FindLine(log, "[ERROR] RecvEventProcess> " + peer + " RecvLengthField() Fail, RetVal = -4"), "");
    }
    host.Clear();
    // The limits ended with the block above, so this server has no maximum. Ten digits are what
    // 2147483647 needs.
    Server server(host, {.width = 10});
    Client client(server.port);
    const uint64_t key = server.Accept(client);
    // The first ten bytes are the length field and "abc" is the start of the text. The session has
    // to wait for the rest, neither failing on the size nor closing.
    client.Send("2147483647abc");
    PumpReady();
    EXPECT_EQ(nts_IsConnectedByKey(server.handle, key), 1);
    EXPECT_EQ(server.Svr().ServerSocket()->GetTcpCltSocketByKey(key)->ConnectFlag(), 1);
}
