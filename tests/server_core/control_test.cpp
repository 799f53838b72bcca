// The control objects of both libraries: Init bodies with their results and
// lines, the setters, calls before Init, teardown lines, and two instances of
// one library in one process kept apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "nerlo/server_events.h"
#include "platform/text/utf.h"
#include "tcp_server/tcp_control.h"
#include "tests/server_core/test_support.h"
#include "websocket_server/websocket_control.h"

namespace nerlo {
namespace {

using test::Library;
using test::TestServer;

// Both controls take their session type through a factory, so every test here runs with the test
// harness's session instead of a real protocol session. The session is tied to the listener passed
// in.
SessionFactory Sessions() {
    return [](CNTcpSvrSocket& listener) { return std::make_unique<test::CountingSession>(listener); };
}

std::string Addr(uint32_t port) {
    return "127.0.0.1:" + std::to_string(port);
}

// The match is on the whole line including the level prefix, so the same text logged at another
// level does not count.
bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(WebSockInit, ResultsAndLines) {
    struct Case {
        int32_t port;
        int32_t sendTimeout;
        int16_t result;
        int32_t expectedTimeout;
        std::string lastLine;
    };
    // A send timeout of 0 or below does not fail Init but becomes 5000, while 3000 is kept. A port
    // of 0 or below gives result 2 and adds one DEBUG line after the start line.
    const Case cases[] = {
        {9000, 3000, 0, 3000, "[INFO ] InitNerloWebSockSvr> Start, Verstion = 20, 8, 28, 1"},
        {9000, 0, 0, 5000, "[INFO ] InitNerloWebSockSvr> Start, Verstion = 20, 8, 28, 1"},
        {9000, -5, 0, 5000, "[INFO ] InitNerloWebSockSvr> Start, Verstion = 20, 8, 28, 1"},
        {0, 3000, 2, 3000, "[DEBUG] InitServerSocket> Invalid Port Number, PortNo = 0"},
        {-1, 3000, 2, 3000, "[DEBUG] InitServerSocket> Invalid Port Number, PortNo = -1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        test::TempDir dir;
        CNerloWebSockSvr svr(u"Ws", 0, Sessions());
        EXPECT_EQ(svr.InitNerloWebSockSvr(c.port, c.sendTimeout, 1, dir.Path16().c_str(), u"svr", u"DEBUG", 0),
                  c.result);
        // A second Init returns 1 even when the first was refused with 2, so a refused port still
        // leaves the object initialised. Correcting the port therefore goes through SetBindPortNo,
        // not through another Init.
        EXPECT_EQ(svr.InitNerloWebSockSvr(c.port, c.sendTimeout, 1, dir.Path16().c_str(), u"svr", u"DEBUG", 0), 1);
        EXPECT_EQ(svr.InitFlag(), 1);
        EXPECT_EQ(svr.SendTimeout(), c.expectedTimeout);
        const std::vector<std::string> lines = test::LogLinesIn(dir.Path());
        // The count covers both Init calls: three lines for a good port, four with the port
        // complaint. It shows that the repeated Init writes nothing, and it guards the indexed
        // reads below.
        ASSERT_EQ(lines.size(), c.result == 0 ? 3u : 4u);
        EXPECT_EQ(lines[0], "[INFO ] SetLogFlag> Set Log Flag = 1");
        // The line carries the requested value, not the one in effect: the second case logs 0
        // while SendTimeout() reads 5000. It is written at ERROR level for good values too.
        EXPECT_EQ(lines[1], "[ERROR] SetSendTimeout> nSendTimeout = " + std::to_string(c.sendTimeout));
        EXPECT_EQ(lines[2], "[INFO ] InitNerloWebSockSvr> Start, Verstion = 20, 8, 28, 1");
        EXPECT_EQ(lines.back(), c.lastLine);
        if (c.result == 0) {
            EXPECT_EQ(svr.ServerSocket()->BindPortNo(), c.port);
        }
    }
}

TEST(TcpInit, ResultsLinesAndFramingSettings) {
    struct Case {
        int32_t port;
        int16_t lengthField;
        int16_t utf8Flag;
        int16_t result;
        int32_t expectedUtf8;
        std::string lastLine;
    };
    // A UTF-8 flag of 0 is kept, while 1, 2 and -1 all leave the flag at 1 without failing Init. A
    // bad port gives 2 and a length field of 0 or below gives 3.
    const Case cases[] = {
        {9000, 6, 0, 0, 0,
         "[DEBUG] InitServerSocket> Set Bind PortNo = 9000, Length Field Length = 6, nLenIncFlag = 1"},
        {9000, 4, 1, 0, 1,
         "[DEBUG] InitServerSocket> Set Bind PortNo = 9000, Length Field Length = 4, nLenIncFlag = 1"},
        {9000, 4, 2, 0, 1,
         "[DEBUG] InitServerSocket> Set Bind PortNo = 9000, Length Field Length = 4, nLenIncFlag = 1"},
        {9000, 4, -1, 0, 1,
         "[DEBUG] InitServerSocket> Set Bind PortNo = 9000, Length Field Length = 4, nLenIncFlag = 1"},
        {0, 4, 1, 2, 1, "[DEBUG] InitServerSocket> Invalid Port Number, PortNo = 0"},
        {9000, 0, 1, 3, 1, "[DEBUG] InitServerSocket> Invalid Length Field Length, LengthFieldLength = 0"},
        {9000, -3, 1, 3, 1, "[DEBUG] InitServerSocket> Invalid Length Field Length, LengthFieldLength = -3"},
    };
    for (const Case& c : cases) {
        // The expected line is the trace text because the port is 9000 in six of the seven cases
        // and would hardly tell them apart. The three cases with length 4 still share one text.
        SCOPED_TRACE(c.lastLine);
        test::TempDir dir;
        CNerloTcpSvr svr(u"Tcp", 0, Sessions());
        EXPECT_EQ(svr.InitNerloTcpSvr(c.port, 3000, c.utf8Flag, c.lengthField, 1, 1, dir.Path16().c_str(), u"svr",
                                      u"DEBUG", 0),
                  c.result);
        EXPECT_EQ(svr.Utf8Flag(), c.expectedUtf8);
        const std::vector<std::string> lines = test::LogLinesIn(dir.Path());
        // Success and failure both end at four lines here, since this library logs the accepted
        // port and framing settings where a refusal would log its complaint.
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[0], "[INFO ] SetLogFlag> Set Log Flag = 1");
        EXPECT_EQ(lines[1], "[ERROR] SetSendTimeout> nSendTimeout = 3000");
        // As with the timeout, the requested flag is logged: the third case writes 2 although
        // Utf8Flag() reads 1.
        EXPECT_EQ(lines[2], "[ERROR] SetUtf8Flag> nUtf8Flag = " + std::to_string(c.utf8Flag));
        EXPECT_EQ(lines[3], c.lastLine);
        if (c.result == 0) {
            EXPECT_EQ(svr.ServerSocket()->BindPortNo(), c.port);
            EXPECT_EQ(svr.ServerSocket()->LengthFieldLength(), c.lengthField);
            EXPECT_EQ(svr.ServerSocket()->LenIncFlag(), 1);
        }
    }
}

TEST(TcpSetters, Utf8FlagTakesOnlyZeroOrOne) {
    CNerloTcpSvr svr(u"Tcp", 0, Sessions());
    // Null directory, file name and level are accepted: Init still returns 0 and the setters work
    // without a log.
    ASSERT_EQ(svr.InitNerloTcpSvr(9000, 0, 1, 4, 0, 1, nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(svr.SetUtf8Flag(0), 0);
    EXPECT_FALSE(svr.WireTextIsUtf8());
    // A refused value returns 1 and leaves the current flag alone. The flag is set to 0 first
    // because, with 1 in force, keeping the value and falling back to 1 would look the same.
    EXPECT_EQ(svr.SetUtf8Flag(2), 1);
    EXPECT_EQ(svr.Utf8Flag(), 0);
    EXPECT_EQ(svr.SetUtf8Flag(1), 0);
    EXPECT_TRUE(svr.WireTextIsUtf8());
}

// Tests on this fixture run once per library, and GetParam() tells which control, message numbers
// and log names apply.
class Control : public ::testing::TestWithParam<Library> {};

// The test name suffix comes from printing the Library value, so that printed form must stay a
// valid and distinct test name.
INSTANTIATE_TEST_SUITE_P(Libraries, Control, ::testing::Values(Library::WebSocket, Library::Tcp),
                         ::testing::PrintToStringParamName());

TEST_P(Control, CallsBeforeInit) {
    std::unique_ptr<CNerloSvrCtrl> svr;
    // The control is built directly because TestServer runs Init itself, which would hide the
    // state under test.
    if (GetParam() == Library::WebSocket) {
        svr = std::make_unique<CNerloWebSockSvr>(u"x", 0, Sessions());
    } else {
        svr = std::make_unique<CNerloTcpSvr>(u"x", 0, Sessions());
    }
    EXPECT_EQ(svr->Start(9000), kNotInitialised);
    EXPECT_EQ(svr->Stop(1, 1), kNotInitialised);
    EXPECT_EQ(svr->SetBindPortNo(9000), kNotInitialised);
    EXPECT_EQ(svr->SetLogFlag(1), kNotInitialised);  // no log object yet
    EXPECT_EQ(svr->GetSessionCount(), 0);
    EXPECT_EQ(svr->SetSendTimeout(7000), 0);  // needs no Init
    EXPECT_EQ(svr->SendTimeout(), 7000);
    // The key has the form of a real one, 32 hex digits, so the empty answer comes from there
    // being no record. The caller owns the returned string and frees it even when it is empty.
    NP_BSTR text = svr->GetData(u"0123456789ABCDEF0123456789ABCDEF");
    EXPECT_EQ(np_SysStringLen(text), 0u);
    np_SysFreeString(text);
}

TEST_P(Control, SendTimeoutSetter) {
    TestServer s(GetParam());
    // Unlike Init, which turns 0 into 5000, the setter refuses 0 and -1 with result 1 and keeps
    // the 3000 already in force.
    EXPECT_EQ(s.svr().SetSendTimeout(0), 1);
    EXPECT_EQ(s.svr().SetSendTimeout(-1), 1);
    EXPECT_EQ(s.svr().SendTimeout(), 3000);
    EXPECT_EQ(s.svr().SetSendTimeout(7000), 0);
    EXPECT_EQ(s.svr().SendTimeout(), 7000);
    const std::vector<std::string> lines = s.Log();
    // Refused and accepted values leave the same kind of line, so the line alone does not show
    // that a timeout took effect.
    EXPECT_TRUE(Has(lines, "[ERROR] SetSendTimeout> nSendTimeout = 0"));
    EXPECT_TRUE(Has(lines, "[ERROR] SetSendTimeout> nSendTimeout = 7000"));
}

TEST_P(Control, LogFlagZeroAtInitLeavesOnlyItsOwnLine) {
    test::TestServerOptions options;
    options.logFlag = 0;
    TestServer s(GetParam(), options);
    ASSERT_EQ(s.initResult(), 0);
    ASSERT_EQ(s.svr().Start(0), 0);
    auto client = s.Connect();
    // Start and an accepted client ran before this check, so their usual lines must be missing.
    // The flag's own line is written even though it switches logging off.
    EXPECT_EQ(s.Log(), (std::vector<std::string>{"[INFO ] SetLogFlag> Set Log Flag = 0"}));
    EXPECT_EQ(s.svr().SetLogFlag(1), 0);  // switching on leaves no line about it
    s.svr().SetSendTimeout(4000);
    EXPECT_EQ(s.svr().SetLogFlag(0), 0);  // switching off leaves a last line
    // This call must leave no line: the setting to 4500 comes after the flag went back to 0,
    // whereas the 4000 before it was logged.
    s.svr().SetSendTimeout(4500);
    EXPECT_EQ(s.Log(), (std::vector<std::string>{"[INFO ] SetLogFlag> Set Log Flag = 0",
                                                 "[ERROR] SetSendTimeout> nSendTimeout = 4000",
                                                 "[INFO ] SetLogFlag> Set Log Flag = 0"}));
}

TEST_P(Control, WithoutALogLevelNothingIsWrittenAndAllElseWorks) {
    test::TestServerOptions options;
    // The level is null while the flag keeps its default, so it is the missing level that silences
    // the log here.
    options.logLevel = nullptr;
    TestServer s(GetParam(), options);
    ASSERT_EQ(s.initResult(), 0);
    ASSERT_EQ(s.svr().Start(0), 0);
    auto client = s.Connect();
    EXPECT_EQ(s.svr().GetSessionCount(), 1);
    // The call succeeds although nothing will be written. Before Init the same call gives
    // kNotInitialised.
    EXPECT_EQ(s.svr().SetLogFlag(1), 0);
    // Teardown writes lines of its own, so the server is destroyed before the directory is
    // examined. The directory must be empty, so even a log file with no content would fail the
    // test.
    s.Destroy();
    EXPECT_TRUE(std::filesystem::is_empty(s.logDir()));
}

TEST_P(Control, BindPortSetterAppliesAtTheNextStart) {
    TestServer s(GetParam());
    ASSERT_EQ(s.svr().Start(0), 0);
    EXPECT_EQ(s.svr().SetBindPortNo(0), 2);
    EXPECT_TRUE(Has(s.Log(), "[DEBUG] SetBindPortNo> Invalid Port Number, PortNo = 0"));
    const uint32_t other = test::FreePort();
    EXPECT_EQ(s.svr().SetBindPortNo(static_cast<int32_t>(other)), 0);
    // Setting the port does not touch the running listener, so a client can still get in on the
    // old port until Stop.
    test::Client stillOld(s.port());
    EXPECT_TRUE(stillOld.Connected());
    s.svr().Stop(1, 0);
    // Start(0) names no port of its own and takes the configured one, which is now the port given
    // to SetBindPortNo.
    ASSERT_EQ(s.svr().Start(0), 0);
    test::Client moved(other);
    EXPECT_TRUE(moved.Connected());
    // The harness still reports the first port, so this connect must fail once the listener has
    // moved.
    test::Client old(s.port());
    EXPECT_FALSE(old.Connected());
}

TEST_P(Control, TeardownLinesListUnfetchedRecordsAndCloseSessionsWithoutEvents) {
    const bool tcp = GetParam() == Library::Tcp;
    TestServer s(GetParam());
    ASSERT_EQ(s.svr().Start(0), 0);
    auto client = s.Connect();
    test::CountingSession* session = s.SessionOf(*client);
    // The handler is called directly with three bytes and the session's own address, so two
    // records are stored without any traffic from the client.
    ASSERT_EQ(s.svr().HandleRecvDataEvent(session->RemoteIpAddr(), session->RemotePortNo(), *session, 3, "one"), 0);
    ASSERT_EQ(s.svr().HandleRecvDataEvent(session->RemoteIpAddr(), session->RemotePortNo(), *session, 3, "two"), 0);
    // Events are posted to the host window, so the message queue must run before the blocks can be
    // read.
    test::PumpBriefly();
    std::vector<std::string> keys;
    for (const auto& block : s.Blocks(tcp ? WM_NTS_RECV_DATA : WM_NWS_RECV_DATA))
        keys.push_back(test::ReadText(block, 220, 65));
    ASSERT_EQ(keys.size(), 2u);
    // Sorted to match the sorted log lines below, since arrival order need not be the order in
    // which the store deletes.
    std::sort(keys.begin(), keys.end());
    // Dropping the earlier events and noting the log size limits the checks below to what teardown
    // itself causes.
    s.host().Clear();
    const size_t before = s.Log().size();
    s.Destroy();
    // Pumping gives a wrongly posted close event the chance to arrive. Without it the empty list
    // would prove nothing.
    test::PumpBriefly();
    EXPECT_TRUE(s.host().messages().empty());
    const std::vector<std::string> all = s.Log();
    std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    // The records are deleted in the store's own order, which follows no key order.
    ASSERT_GE(lines.size(), 3u);
    // Index 0 is the count line, and 1 and 2 are the two key lines. They share one prefix, so
    // sorting them sorts by key.
    std::sort(lines.begin() + 1, lines.begin() + 3);
    const std::string op = tcp ? "~CNTcpSvrCommCtrl" : "~CNerloWebSockSvr";
    std::vector<std::string> expected = {
        "[INFO ] " + op + "> Remain DataMap Count = 2",
        "[INFO ] " + op + "> Detele Data Object For Key = " + keys[0],
        "[INFO ] " + op + "> Detele Data Object For Key = " + keys[1],
        "[INFO ] " + op + "> Remove All TranMap Information",
        "[DEBUG] " + op + "> Delete m_pNTcpServerSock.",
    };
    // Only the WebSocket teardown logs the closing of the listener. Its place matters because the
    // lists are compared in order: after the delete line and before the session's close line.
    if (!tcp) expected.push_back("[ERROR] StopServerSocket> Call Close, m_nBindPortNo = " + std::to_string(s.port()));
    expected.push_back("[INFO ] CloseSession> (" + Addr(client->LocalPort()) + ") Close Socket.");
    expected.push_back(tcp ? "[INFO ] ~CNTcpSvrCommCtrl> NTcpSvrComm Terminate..."
                           : "[INFO ] ~CNerloWebSockSvr> NerloWebSockSvr Terminate...");
    expected.push_back("[DEBUG] " + op + "> Delete m_pMyLog.");
    EXPECT_EQ(lines, expected);
    // The client sees the connection end without having been sent a single byte.
    EXPECT_EQ(client->ReadUntilClosed(), "");
}

TEST_P(Control, TeardownWithAnEmptyStore) {
    const bool tcp = GetParam() == Library::Tcp;
    TestServer s(GetParam());
    const size_t before = s.Log().size();
    s.Destroy();
    const std::vector<std::string> all = s.Log();
    const std::string op = tcp ? "~CNTcpSvrCommCtrl" : "~CNerloWebSockSvr";
    // Two lines past the starting point are needed for the indexed reads that follow.
    ASSERT_GT(all.size(), before + 1);
    EXPECT_EQ(all[before], "[INFO ] " + op + "> Remain DataMap Count = 0");
    // With no records, the delete line follows the count at once: there are no key lines and no
    // line about removing the map.
    EXPECT_EQ(all[before + 1], "[DEBUG] " + op + "> Delete m_pNTcpServerSock.");
    // The WebSocket teardown logs this close only for a listener that was started, so here it must
    // be missing for both libraries.
    for (const std::string& line : all) EXPECT_EQ(line.find("Call Close"), std::string::npos) << "never started";
}

TEST_P(Control, TwoInstancesOfOneLibraryAreKeptApart) {
    const bool tcp = GetParam() == Library::Tcp;
    const uint32_t recvMessage = tcp ? WM_NTS_RECV_DATA : WM_NWS_RECV_DATA;
    test::TestServerOptions optionsA;
    optionsA.name = u"A";
    test::TestServerOptions optionsB;
    optionsB.name = u"B";
    TestServer a(GetParam(), optionsA);
    TestServer b(GetParam(), optionsB);
    ASSERT_EQ(a.svr().Start(0), 0);
    ASSERT_EQ(b.svr().Start(0), 0);
    auto toA = a.Connect();
    auto toB = b.Connect();
    toA->Send("for A\n");
    test::PumpUntil([&] { return a.host().Count(recvMessage) == 1; });
    ASSERT_EQ(a.host().Count(recvMessage), 1u);
    // Checked after A's event has arrived, so a message sent to the wrong host had the same time
    // to show up.
    EXPECT_EQ(b.host().Count(recvMessage), 0u);
    const auto block = a.Blocks(recvMessage)[0];
    EXPECT_EQ(test::ReadText(block, 8, 65), "A");
    // The block carries the handle value of the control that posted it, next to its name.
    EXPECT_EQ(test::ReadU64(block, 0), a.svr().HandleValue());
    const std::u16string key = Utf8ToUtf16(test::ReadText(block, 220, 65));
    // B is asked first on purpose. A fetch removes the record, so with a shared store B would get
    // the text and A's fetch below would fail as well.
    NP_BSTR fromB = b.svr().GetData(key.c_str());
    EXPECT_EQ(np_SysStringLen(fromB), 0u);
    np_SysFreeString(fromB);
    NP_BSTR fromA = a.svr().GetData(key.c_str());
    EXPECT_EQ(std::u16string(fromA, np_SysStringLen(fromA)), u"for A");
    np_SysFreeString(fromA);
    // B's session key means nothing to A's listener, so a key must be looked up at the listener
    // that owns the session.
    EXPECT_EQ(a.listener().GetTcpCltSocketByKey(b.SessionOf(*toB)->SocketKey()), nullptr);
    // Stopping A closes its one session with an event. B must see no event and must still count
    // its own client.
    a.svr().Stop(1, 1);
    test::PumpBriefly();
    EXPECT_EQ(a.host().Count(tcp ? WM_NTS_SESSION_CLOSED : WM_NWS_SESSION_CLOSED), 1u);
    EXPECT_EQ(b.host().Count(tcp ? WM_NTS_SESSION_CLOSED : WM_NWS_SESSION_CLOSED), 0u);
    EXPECT_EQ(b.svr().GetSessionCount(), 1);
    const std::vector<std::string> linesB = b.Log();
    // Each log must name its own port only. Sharing one log object would put both bind lines into
    // B's lines.
    EXPECT_TRUE(Has(linesB, "[INFO ] StartServerSocket> Bind(" + std::to_string(b.port()) + ") Success"));
    EXPECT_FALSE(Has(linesB, "[INFO ] StartServerSocket> Bind(" + std::to_string(a.port()) + ") Success"));
    EXPECT_TRUE(Has(linesB, "[ERROR] GetData> Can't Find Data For pDataKey = " + Utf16ToUtf8(key)));
    // B's failed fetch is logged in B, but the removal of the record belongs to A's log alone.
    EXPECT_FALSE(Has(linesB, "[ERROR] GetData> Remove Data From TranMap For pDataKey = " + Utf16ToUtf8(key)));
}

}  // namespace
}  // namespace nerlo
