// Host events and the received-data store: the three blocks read back field by
// field from what a real host window received, the session counts they carry,
// data keys, GetData once and twice, NUL bytes, decoding per library and flag,
// and what happens without a host window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "nerlo/server_events.h"
#include "platform/text/utf.h"
#include "server_core/data_key.h"
#include "server_core/heap_block.h"
#include "server_core/stored_message.h"
#include "tcp_server/tcp_control.h"
#include "tests/server_core/test_support.h"

namespace nerlo {
namespace {

using test::Library;
using test::ReadI32;
using test::ReadText;
using test::ReadU32;
using test::ReadU64;
using test::TestServer;

// The libraries post the same kind of event under different message numbers, so counting with the
// wrong one would find nothing.
uint32_t RecvMessage(Library library) {
    return library == Library::WebSocket ? WM_NWS_RECV_DATA : WM_NTS_RECV_DATA;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The text is copied by its stored length, not up to a terminator, and then freed. A fetch
// consumes the record, so calling this twice with one key gives the text and then an empty string.
std::u16string Fetch(CNerloSvrCtrl& svr, const std::u16string& key) {
    NP_BSTR text = svr.GetData(key.c_str());
    std::u16string result(text, np_SysStringLen(text));
    np_SysFreeString(text);
    return result;
}

// A key is 32 uppercase hex digits without dashes or braces; lowercase letters are refused.
bool IsDataKey(const std::string& key) {
    return key.size() == 32 && key.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

// Sends one line from a client and returns the data block the host received for it.
std::vector<unsigned char> SendAndReceive(TestServer& s, test::Client& client, const std::string& line) {
    // Counting before the send makes the wait look for a new message, so the helper can be used
    // repeatedly on one server.
    const size_t before = s.host().Count(RecvMessage(s.library()));
    // The newline ends a message for the test session and is not part of the stored text, so the
    // line itself must not contain one.
    client.Send(line + "\n");
    test::PumpUntil([&] { return s.host().Count(RecvMessage(s.library())) > before; });
    const auto blocks = s.Blocks(RecvMessage(s.library()));
    // A non-fatal check, because the fatal form cannot be used in a function that returns a value.
    // The return below therefore has to cope with an empty list.
    EXPECT_GT(blocks.size(), before);
    return blocks.empty() ? std::vector<unsigned char>() : blocks.back();
}

TEST(DataKey, GuidFieldsAsUppercaseHex) {
    // The fields print most significant digit first as 8, 4 and 4 digits, then the eight bytes
    // with 2 digits each, 32 in all. The small bytes 0x01 to 0x06 check that leading zeros are
    // kept.
    const Guid guid{0x01234567, 0x89AB, 0x4DEF, {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xFF}};
    EXPECT_EQ(FormatDataKey(guid), u"0123456789AB4DEF80010203040506FF");
    const Guid zero{0, 0, 0, {}};
    EXPECT_EQ(FormatDataKey(zero), std::u16string(32, u'0'));
    EXPECT_NE(FormatDataKey(NewGuid()), FormatDataKey(NewGuid()));
}

TEST(SessionBlocks, ConnectedAndClosedBlocksFieldByField) {
    test::TestServerOptions options;
    options.name = u"Blocks Server";
    TestServer s(Library::Tcp, options);  // the TCP library posts the connected event at accept
    ASSERT_EQ(s.svr().Start(0), 0);
    auto first = s.Connect();
    auto second = s.Connect();
    // The close falls between the second and third connect, so the counts can go down as well as
    // up: 1, 2, 1, 2.
    s.SessionOf(*first)->CloseSession(1);
    auto third = s.Connect();
    test::PumpBriefly();
    const auto connected = s.Blocks(WM_NTS_SESSION_CONNECTED);
    const auto closed = s.Blocks(WM_NTS_SESSION_CLOSED);
    ASSERT_EQ(connected.size(), 3u);
    ASSERT_EQ(closed.size(), 1u);
    // This test causes only connected and closed events, which share one block type, so wParam
    // must hold the same size for all messages.
    for (const auto& m : s.host().messages()) EXPECT_EQ(m.wParam, sizeof(SessionEventBlock));
    const auto& block = connected[0];
    // The layout is fixed for the host, so the fields are read by offset instead of through the
    // struct. A change to the struct then fails here even if both sides of the code agree.
    ASSERT_EQ(block.size(), 224u);
    EXPECT_EQ(ReadU64(block, 0), s.svr().HandleValue());
    // The name takes 65 two-byte units from offset 8, so it ends at 8 + 130 = 138, where the
    // address starts. The address takes 32 units and ends at 138 + 64 = 202.
    EXPECT_EQ(ReadText(block, 8, 65), "Blocks Server");
    EXPECT_TRUE(test::TailIsZero(block, 8, 65));
    EXPECT_EQ(ReadText(block, 138, 32), "127.0.0.1");
    EXPECT_TRUE(test::TailIsZero(block, 138, 32));
    // The four bytes at 200 hold the last address unit and two filler bytes. The upper half of the
    // value is the filler, which aligns the port at 204.
    EXPECT_EQ(ReadU32(block, 200) >> 16, 0u);  // offset 202: zero
    EXPECT_EQ(ReadU32(block, 204), first->LocalPort());
    EXPECT_EQ(ReadU64(block, 208), s.SessionOf(*first)->SocketKey());
    // The count at 216 ends at 220, and these last four bytes bring the size to 224, a multiple of
    // 8 as the 64-bit fields require.
    EXPECT_EQ(ReadU32(block, 220), 0u);
    // Counts: the connected session is counted, the closed one is not.
    EXPECT_EQ(ReadI32(connected[0], 216), 1);
    EXPECT_EQ(ReadI32(connected[1], 216), 2);
    // Two sessions were open before the close, so 1 shows that the closing session is already left
    // out when its event is built.
    EXPECT_EQ(ReadI32(closed[0], 216), 1);
    // The third connect brings the count back to 2; a total of connects would read 3.
    EXPECT_EQ(ReadI32(connected[2], 216), 2);
    EXPECT_EQ(ReadU32(closed[0], 204), first->LocalPort());
    const std::vector<std::string> lines = s.Log();
    const std::string key = std::to_string(s.SessionOf(*first)->SocketKey());
    EXPECT_TRUE(Has(lines, "[INFO ] HandleSessionConnectedEvent> pRemoteIpAddr = 127.0.0.1, nRemotePortNo = " +
                               std::to_string(first->LocalPort()) + ", nSocketKey = " + key));
    EXPECT_TRUE(Has(lines, "[INFO ] HandleSessionConnectedEvent> Call FireSessionConnected()"));
    EXPECT_TRUE(Has(lines, "[INFO ] HandleSessionClosedEvent> pRemoteIpAddr = 127.0.0.1, nRemotePortNo = " +
                               std::to_string(first->LocalPort()) + ", nSocketKey = " + key));
}

TEST(SessionBlocks, WebSocketConnectsOnlyWhenTheProtocolSaysSo) {
    TestServer s(Library::WebSocket);
    ASSERT_EQ(s.svr().Start(0), 0);
    auto client = s.Connect();
    test::PumpBriefly();
    // An accepted socket alone posts nothing in this library. The pump before this check lets a
    // wrongly posted event arrive.
    EXPECT_EQ(s.host().Count(WM_NWS_SESSION_CONNECTED), 0u);
    s.svr().HandleSessionConnectedEvent(*s.SessionOf(*client));  // as the handshake does
    test::PumpBriefly();
    const auto connected = s.Blocks(WM_NWS_SESSION_CONNECTED);
    ASSERT_EQ(connected.size(), 1u);
    EXPECT_EQ(ReadI32(connected[0], 216), 1);
    EXPECT_EQ(ReadU64(connected[0], 208), s.SessionOf(*client)->SocketKey());
}

TEST(SessionBlocks, LongNamesAreCutToTheirFields) {
    test::TestServerOptions options;
    // 80 characters are more than the 65-unit field can hold, so the name has to be cut.
    options.name = std::u16string(80, u'n');
    TestServer s(Library::Tcp, options);
    ASSERT_EQ(s.svr().Start(0), 0);
    auto client = s.Connect();
    s.svr().FireSocketError(-7, std::u16string(300, u'e'));
    test::PumpBriefly();
    const auto connected = s.Blocks(WM_NTS_SESSION_CONNECTED);
    ASSERT_EQ(connected.size(), 1u);
    // The cut leaves 63 characters, not 64, so the last two units of the field stay zero and the
    // text is always terminated.
    EXPECT_EQ(ReadText(connected[0], 8, 65), std::string(63, 'n'));
    EXPECT_TRUE(test::TailIsZero(connected[0], 8, 65));
    const auto errors = s.Blocks(WM_NTS_SOCKET_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    const auto& error = errors[0];
    // The text starts at 144 and takes 257 units, ending at 144 + 514 = 658. Two filler bytes
    // follow, then the last field at 660, which ends at 664.
    ASSERT_EQ(error.size(), 664u);
    // The error was fired after the connect, so its message is the last one received.
    EXPECT_EQ(s.host().messages().back().wParam, 664u);
    EXPECT_EQ(ReadU64(error, 0), s.svr().HandleValue());
    EXPECT_EQ(ReadText(error, 8, 65), std::string(63, 'n'));
    // The name ends at 138, and two zero bytes align the error code at 140.
    EXPECT_EQ(ReadU32(error, 136) >> 16, 0u);  // offset 138: zero
    EXPECT_EQ(ReadI32(error, 140), -7);
    // The same rule as for the name: the field has 257 units, and 300 characters are cut to 255.
    EXPECT_EQ(ReadText(error, 144, 257), std::string(255, 'e'));
    EXPECT_TRUE(test::TailIsZero(error, 144, 257));
    EXPECT_EQ(ReadI32(error, 660), 1);
}

class Events : public ::testing::TestWithParam<Library> {};

INSTANTIATE_TEST_SUITE_P(Libraries, Events, ::testing::Values(Library::WebSocket, Library::Tcp),
                         ::testing::PrintToStringParamName());

TEST_P(Events, DataBlockAndGetDataOnce) {
    // The shared handler logs under a different operation name in each library, so the expected
    // lines are built from this prefix.
    const std::string op = GetParam() == Library::WebSocket ? "HandleWebSockRecvDataEvent" : "HandleRecvDataEvent";
    test::TestServerOptions options;
    options.name = u"Data";
    TestServer s(GetParam(), options);
    ASSERT_EQ(s.svr().Start(0), 0);
    auto client = s.Connect();
    // The accented letter takes two bytes in UTF-8, so this message has 6 bytes but 5 characters.
    // That keeps the byte length apart from the text length in the checks below.
    const auto block = SendAndReceive(s, *client, "h\xC3\xA9llo");
    // The key starts at 220 and takes 65 units, ending at 220 + 130 = 350. Two filler bytes bring
    // the size to 352.
    ASSERT_EQ(block.size(), 352u);
    EXPECT_EQ(s.host().messages().back().wParam, 352u);
    EXPECT_EQ(ReadU64(block, 0), s.svr().HandleValue());
    EXPECT_EQ(ReadText(block, 8, 65), "Data");
    EXPECT_EQ(ReadText(block, 138, 32), "127.0.0.1");
    EXPECT_EQ(ReadU32(block, 204), client->LocalPort());
    EXPECT_EQ(ReadU64(block, 208), s.SessionOf(*client)->SocketKey());
    EXPECT_EQ(ReadI32(block, 216), 6);  // bytes as received
    const std::string key = ReadText(block, 220, 65);
    EXPECT_TRUE(IsDataKey(key)) << key;
    EXPECT_TRUE(test::TailIsZero(block, 220, 65));
    EXPECT_EQ(ReadU32(block, 348) >> 16, 0u);  // offset 350: zero
    EXPECT_EQ(s.svr().StoredDataCount(), 1);
    const size_t before = s.Log().size();
    EXPECT_EQ(Fetch(s.svr(), Utf8ToUtf16(key)), u"h\u00E9llo");
    // The first fetch removed the record, so the same key now gives an empty string and not an
    // error.
    EXPECT_EQ(Fetch(s.svr(), Utf8ToUtf16(key)), u"");
    EXPECT_EQ(s.svr().StoredDataCount(), 0);
    const std::vector<std::string> all = s.Log();
    const std::vector<std::string> fetchLines(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    // The first fetch leaves three lines and the second two. Finding and deleting are logged at
    // ERROR level although the fetch succeeded.
    EXPECT_EQ(fetchLines, (std::vector<std::string>{
                              "[INFO ] GetData> pDataKey = " + key,
                              "[ERROR] GetData> Remove Data From TranMap For pDataKey = " + key,
                              "[ERROR] GetData> Delete Data Object For pDataKey = " + key,
                              "[INFO ] GetData> pDataKey = " + key,
                              "[ERROR] GetData> Can't Find Data For pDataKey = " + key,
                          }));
    // These lines were written on receipt, before the fetch. Only their presence is checked, not
    // their order.
    for (const std::string& line :
         {"[DEBUG] " + op + "> Data Key = " + key, "[DEBUG] " + op + "> Create CNTcpCommData Object",
          "[DEBUG] " + op + "> Set Data To CNTcpCommData Object",
          "[DEBUG] " + op + "> Add CNTcpCommData Object To TranMap", "[INFO ] " + op + "> Call FireRecvData()"}) {
        EXPECT_TRUE(Has(all, line)) << line;
    }
}

TEST_P(Events, NulByteEndsTheTextButNotTheLength) {
    TestServer s(GetParam());
    ASSERT_EQ(s.svr().Start(0), 0);
    auto client = s.Connect();
    // The length is given explicitly because a string built from the literal alone would stop at
    // the NUL after two bytes.
    const auto block = SendAndReceive(s, *client, std::string("ab\0cd", 5));
    // The event reports all 5 bytes, while the fetched text ends at the NUL. A host must not take
    // this length as the length of the text.
    EXPECT_EQ(ReadI32(block, 216), 5);
    EXPECT_EQ(Fetch(s.svr(), Utf8ToUtf16(ReadText(block, 220, 65))), u"ab");
}

TEST_P(Events, EmptyMessageIsStoredAndBadInputIsRefused) {
    const std::string op = GetParam() == Library::WebSocket ? "HandleWebSockRecvDataEvent" : "HandleRecvDataEvent";
    TestServer s(GetParam());
    ASSERT_EQ(s.svr().Start(0), 0);
    auto client = s.Connect();
    test::CountingSession& session = *s.SessionOf(*client);
    // A null pointer and a negative length are both refused with -3 before anything is stored or
    // posted.
    EXPECT_EQ(s.svr().HandleRecvDataEvent(session.RemoteIpAddr(), session.RemotePortNo(), session, 4, nullptr), -3);
    EXPECT_EQ(s.svr().HandleRecvDataEvent(session.RemoteIpAddr(), session.RemotePortNo(), session, -1, "data"), -3);
    test::PumpBriefly();
    EXPECT_EQ(s.host().Count(RecvMessage(GetParam())), 0u);
    EXPECT_EQ(s.svr().StoredDataCount(), 0);
    // The log shows -1 from the record while the handler returns -3, so the two numbers are not
    // interchangeable.
    EXPECT_TRUE(Has(s.Log(), "[DEBUG] " + op + "> Can't Set Data To CNTcpCommData Object, RetVal = -1"));
    // An empty message is valid input: it gets a key, a record and an event with length 0.
    const auto block = SendAndReceive(s, *client, "");
    EXPECT_EQ(ReadI32(block, 216), 0);
    EXPECT_EQ(Fetch(s.svr(), Utf8ToUtf16(ReadText(block, 220, 65))), u"");
    // The fetch result is empty for a missing record too, so the count is what shows that this
    // record is gone.
    EXPECT_EQ(s.svr().StoredDataCount(), 0);
    EXPECT_EQ(Fetch(s.svr(), u""), u"");
}

// A receiver's block (bytes and a NUL after them) is stored as it is: the
// record keeps that block, and the host gets the same event and text as from
// the copying form.
TEST_P(Events, AHandedOverBlockIsKeptWithoutACopy) {
    HeapBlock message = CopyWithNul("h\xC3\xA9llo", 6);
    // The address is taken before the move, because the block gives up its pointer when it is
    // handed over.
    const uint8_t* bytes = message.get();
    CNTcpCommData record;
    ASSERT_TRUE(record.TakeData(std::move(message), 6));
    // Equal addresses prove that the record kept the block itself. The casts make the test compare
    // and print addresses and not the text they point to.
    EXPECT_EQ(static_cast<const void*>(record.TextBytes().data()), static_cast<const void*>(bytes));

    TestServer s(GetParam());
    ASSERT_EQ(s.svr().Start(0), 0);
    auto client = s.Connect();
    test::CountingSession& session = *s.SessionOf(*client);
    EXPECT_EQ(s.svr().HandleRecvDataEvent(session.RemoteIpAddr(), session.RemotePortNo(), session, 6,
                                          CopyWithNul("h\xC3\xA9llo", 6)),
              0);
    // A block without memory is refused even with length 0, unlike an empty message that has a
    // buffer. Its missing event keeps the count below at one.
    EXPECT_EQ(s.svr().HandleRecvDataEvent(session.RemoteIpAddr(), session.RemotePortNo(), session, 0, HeapBlock()), -3);
    test::PumpBriefly();
    ASSERT_EQ(s.host().Count(RecvMessage(GetParam())), 1u);
    const std::vector<unsigned char> block = s.host().messages().back().block;
    EXPECT_EQ(ReadI32(block, 216), 6);
    EXPECT_EQ(Fetch(s.svr(), Utf8ToUtf16(ReadText(block, 220, 65))), u"h\u00E9llo");
}

TEST(Decoding, ByLibraryAndUtf8Flag) {
    // This selects the code page for text that is not UTF-8. It stays set for the rest of the
    // process, as nothing here restores it.
    setenv("NERLO_ACP", "CP949", 1);
    struct Case {
        Library library;
        int16_t utf8Flag;
        std::string bytes;
        std::u16string text;
    };
    // The two Korean characters take three bytes each in UTF-8 (ED 95 9C is U+D55C) and two each
    // in CP949 (C7 D1 is the same character). In the second case C7 opens a two-byte sequence that
    // D1 cannot continue, so each byte becomes one replacement character.
    const Case cases[] = {
        {Library::WebSocket, 1, "\xED\x95\x9C\xEA\xB8\x80", u"\uD55C\uAE00"},
        {Library::WebSocket, 1, "a\xC7\xD1", u"a\uFFFD\uFFFD"},  // not UTF-8: replacement characters
        {Library::Tcp, 1, "\xED\x95\x9C\xEA\xB8\x80", u"\uD55C\uAE00"},
        {Library::Tcp, 0, "\xC7\xD1\xB1\xDB", u"\uD55C\uAE00"},  // the ANSI code page
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(test::LibraryName(c.library) + std::to_string(c.utf8Flag));
        test::TestServerOptions options;
        options.utf8Flag = c.utf8Flag;
        TestServer s(c.library, options);
        ASSERT_EQ(s.svr().Start(0), 0);
        auto client = s.Connect();
        const auto block = SendAndReceive(s, *client, c.bytes);
        // The length counts received bytes whatever the decoding: 6 for the two UTF-8 characters,
        // 4 for the same two in CP949.
        EXPECT_EQ(ReadI32(block, 216), static_cast<int32_t>(c.bytes.size()));
        EXPECT_EQ(Fetch(s.svr(), Utf8ToUtf16(ReadText(block, 220, 65))), c.text);
    }
}

TEST(Decoding, TcpFlagCountsAtTheTimeOfTheFetch) {
    setenv("NERLO_ACP", "CP949", 1);
    TestServer s(Library::Tcp);
    ASSERT_EQ(s.svr().Start(0), 0);
    auto client = s.Connect();
    const auto block = SendAndReceive(s, *client, "\xC7\xD1");
    // The flag changes after the message is stored, yet C7 D1 comes back as one Korean character,
    // so records hold raw bytes and are decoded when fetched. The cast relies on the server having
    // been built for the TCP library.
    static_cast<CNerloTcpSvr&>(s.svr()).SetUtf8Flag(0);
    EXPECT_EQ(Fetch(s.svr(), Utf8ToUtf16(ReadText(block, 220, 65))), u"\uD55C");
}

TEST_P(Events, WithoutAHostWindowNothingIsPostedButDataIsKept) {
    const std::string op = GetParam() == Library::WebSocket ? "HandleWebSockRecvDataEvent" : "HandleRecvDataEvent";
    const std::string teardown = GetParam() == Library::WebSocket ? "~CNerloWebSockSvr" : "~CNTcpSvrCommCtrl";
    test::TestServerOptions options;
    options.withWindow = false;
    TestServer s(GetParam(), options);
    ASSERT_EQ(s.svr().Start(0), 0);
    auto client = s.Connect();
    test::CountingSession* session = s.SessionOf(*client);
    // One send carries two lines, which must become two separate records.
    client->Send("first\nsecond\n");
    // With no window there is no message to wait for, so the wait watches the store itself.
    test::PumpUntil([&] { return s.svr().StoredDataCount() == 2; });
    // The close and the error below would each post an event if there were a window.
    session->CloseSession(1);
    s.svr().FireSocketError(5, u"text");
    test::PumpBriefly();
    EXPECT_TRUE(s.host().messages().empty());
    // The host learns the keys some other way: here, from the log.
    std::vector<std::string> keys;
    const std::string prefix = "[DEBUG] " + op + "> Data Key = ";
    for (const std::string& line : s.Log()) {
        // The search is anchored at position 0, so only lines that begin with the prefix match,
        // and what follows it is the key. Keys are collected in log order, which puts the one for
        // "first" at index 0.
        if (line.rfind(prefix, 0) == 0) keys.push_back(line.substr(prefix.size()));
    }
    ASSERT_EQ(keys.size(), 2u);
    // Only one record is fetched, so that the other is still in the store for teardown to list.
    EXPECT_EQ(Fetch(s.svr(), Utf8ToUtf16(keys[0])), u"first");
    s.Destroy();
    EXPECT_TRUE(Has(s.Log(), "[INFO ] " + teardown + "> Detele Data Object For Key = " + keys[1]));
}

TEST_P(Events, AWindowThatIsGoneReceivesNothing) {
    NP_HWND gone = np_CreateWindow([](NP_HWND, uint32_t, uintptr_t, intptr_t, void*) {}, nullptr);
    ASSERT_NE(gone, 0u);
    // The handle stays nonzero but no longer names a window, which differs from having no window
    // at all: the control has a target, and posting to it has no receiver.
    np_DestroyWindow(gone);
    test::TempDir dir;
    std::unique_ptr<CNerloSvrCtrl> svr;
    SessionFactory factory = [](CNTcpSvrSocket& listener) { return std::make_unique<test::CountingSession>(listener); };
    const uint32_t port = test::FreePort();
    // The two Init functions have different names and parameters, so each control is initialised
    // through its own type before it moves into the base pointer.
    if (GetParam() == Library::WebSocket) {
        auto ws = std::make_unique<CNerloWebSockSvr>(u"gone", gone, factory);
        ASSERT_EQ(ws->InitNerloWebSockSvr(static_cast<int32_t>(port), 0, 1, nullptr, nullptr, nullptr, 0), 0);
        svr = std::move(ws);
    } else {
        auto tcp = std::make_unique<CNerloTcpSvr>(u"gone", gone, factory);
        ASSERT_EQ(tcp->InitNerloTcpSvr(static_cast<int32_t>(port), 0, 1, 4, 0, 1, nullptr, nullptr, nullptr, 0), 0);
        svr = std::move(tcp);
    }
    ASSERT_EQ(svr->Start(0), 0);
    test::Client client(port);
    client.Send("kept\n");
    test::PumpUntil([&] { return svr->StoredDataCount() == 1; });
    // A post that reaches nobody must not cost the record: the message stays in the store.
    EXPECT_EQ(svr->StoredDataCount(), 1);
    // Closing the session has an event to post to the dead window as well, and the session must
    // still be removed.
    svr->Stop(1, 1);
    EXPECT_EQ(svr->GetSessionCount(), 0);
}

}  // namespace
}  // namespace nerlo
