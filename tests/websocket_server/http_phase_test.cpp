// The HTTP phase fed through a recording session: split points, refusals that
// keep the phase, bodies, limits of the header area and of the value fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server_core/arriving_block.h"
#include "tests/support/client_frames.h"
#include "tests/support/largest_block.h"
#include "tests/support/recording_session.h"
#include "websocket_server/upgrade_decision.h"

namespace {

using namespace nerlo::test;

// The server derives the Sec-WebSocket-Accept value in kSampleResponse from this
// Sec-WebSocket-Key, so the two literals can only change together. The request also offers
// subprotocols and an Origin, neither of which shows in the expected answer.
const std::string kSampleRequest =
    "GET /chat HTTP/1.1\r\n"
    "Host: server.example.com\r\n"
    "Upgrade: websocket\r\n"
    "Connection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
    "Origin: http://example.com\r\n"
    "Sec-WebSocket-Protocol: chat, superchat\r\n"
    "Sec-WebSocket-Version: 13\r\n"
    "\r\n";

// Tests compare this with the wire byte for byte, so header order matters too. The sample
// handshake relies on its length: 34 + 21 + 20 + 52 + 2 = 129 bytes.
const std::string kSampleResponse =
    "HTTP/1.1 101 Switching Protocols\r\n"
    "Connection: Upgrade\r\n"
    "Upgrade: websocket\r\n"
    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"
    "\r\n";

// Also compared byte for byte, so the literal must equal the server's text exactly: 26 + 27 + 2 =
// 55 bytes.
const std::string kRefusal = "HTTP/1.1 400 Bad Reqeust\r\nSec-WebSocket-Version: 13\r\n\r\n";

// Each line in `headers` must end in its own CRLF. The CRLF added last then forms the blank line
// that ends the header block, and anything a test appends after it counts as body.
std::string RequestWith(const std::string& headers) {
    return "GET / HTTP/1.1\r\nHost: h\r\n" + headers + "\r\n";
}

TEST(HttpPhase, SampleHandshakeAtEverySplit) {
    ASSERT_EQ(kSampleResponse.size(), 129u);
    // The last round has a chunk as long as the request, so delivery in one piece is covered as
    // well as byte by byte. Each round needs a fresh session, because a completed handshake leaves
    // the HTTP phase.
    for (size_t chunk = 1; chunk <= kSampleRequest.size(); ++chunk) {
        RecordingSession session;
        session.Feed(kSampleRequest, chunk);
        EXPECT_EQ(session.wire, kSampleResponse) << chunk;
        EXPECT_EQ(session.connectedEvents, 1);
        EXPECT_EQ(session.wireAtConnected, 129u) << "connected only after the 101 went out";
        EXPECT_EQ(session.protocol.HandShakeFlag(), 1);
        EXPECT_STREQ(session.protocol.Http().OriginValue(), "http://example.com");
        EXPECT_TRUE(session.open);
    }
}

TEST(HttpPhase, RefusedRequestsKeepThePhaseAndTheConnection) {
    // Version 8, no version, a trailing letter, an inner space, and a block with no fields at all.
    // "13a" and "1 3" show that the value has to be 13 as a whole: digits at its start are not
    // enough, and only outer blanks are trimmed.
    const std::string refused[] = {
        RequestWith("Sec-WebSocket-Version: 8\r\nSec-WebSocket-Key: x\r\n"),
        RequestWith("Sec-WebSocket-Key: x\r\n"),
        RequestWith("Sec-WebSocket-Version: 13a\r\n"),
        RequestWith("Sec-WebSocket-Version: 1 3\r\n"),
        "\r\n\r\n",
    };
    for (const std::string& request : refused) {
        RecordingSession session;
        session.Feed(request);
        EXPECT_EQ(session.wire, kRefusal) << request;
        EXPECT_EQ(session.wire.size(), 55u);
        EXPECT_EQ(session.connectedEvents, 0);
        EXPECT_EQ(session.protocol.HandShakeFlag(), 0);
        // The rest of the round sends on this same connection, so a closed session ends the test
        // here.
        ASSERT_TRUE(session.open);
        // The next request on the same connection starts at position 0 again.
        session.wire.clear();
        session.Feed(kSampleRequest, 7);
        EXPECT_EQ(session.wire, kSampleResponse) << request;
        EXPECT_EQ(session.connectedEvents, 1);
    }
}

// Either rule failing would give the 400: taking the first line would yield 8, and an untrimmed
// value would not equal 13.
TEST(HttpPhase, VersionValueIsTrimmedAndLaterHeaderWins) {
    RecordingSession session;
    session.Feed(
        RequestWith("Sec-WebSocket-Version: 8\r\nSec-WebSocket-Version:\t13  \r\nSec-WebSocket-Key: "
                    "dGhlIHNhbXBsZSBub25jZQ==\r\n"));
    EXPECT_EQ(session.wire, kSampleResponse);
}

// A missing key does not refuse the upgrade; the accept value is then computed with nothing in
// front of the GUID. Without an Origin line the origin reads as "*".
TEST(HttpPhase, MissingKeyAnswersTheGuidAlone) {
    RecordingSession session;
    session.Feed(RequestWith("Sec-WebSocket-Version: 13\r\n"));
    EXPECT_EQ(session.wire,
              "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
              "Sec-WebSocket-Accept: Kfh9QIsMVZcl6xEPYxPHzW8SZ8w=\r\n\r\n");
    EXPECT_STREQ(session.protocol.Http().OriginValue(), "*");
}

TEST(UpgradeDecision, FieldsAreTrimmedInOrderAndTheLastVersionDecides) {
    const std::vector<nerlo::HeaderField> fields = nerlo::ParseHeaderFields(
        "GET / HTTP/1.1\r\n Host :\th \r\nno colon\r\nSec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Version: 8");
    // Neither the request line nor the line without a colon yields a field. Both version lines are
    // kept, in order, and the last one counts although no CRLF follows it.
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[0].name, u"Host");
    EXPECT_EQ(fields[0].value, u"h");
    EXPECT_EQ(fields[2].value, u"8");
    const nerlo::UpgradeDecision refused = nerlo::DecideUpgrade(fields);
    EXPECT_FALSE(refused.upgrade);
    EXPECT_EQ(refused.version, u"8");
    EXPECT_EQ(refused.response, kRefusal);

    // Names match whatever their ASCII case; the last line of a name still wins.
    const nerlo::UpgradeDecision lastSpelling =
        nerlo::DecideUpgrade({{u"sec-websocket-version", u"8"},
                              {u"SEC-WEBSOCKET-KEY", u"dGhlIHNhbXBsZSBub25jZQ=="},
                              {u"Sec-Websocket-Version", u"13"}});
    EXPECT_TRUE(lastSpelling.upgrade);
    EXPECT_EQ(lastSpelling.response, kSampleResponse);
    // The same pair of spellings with 8 last is refused, so position decides and not the spelling.
    EXPECT_FALSE(nerlo::DecideUpgrade({{u"SEC-WEBSOCKET-VERSION", u"13"}, {u"sec-websocket-version", u"8"}}).upgrade);

    const nerlo::UpgradeDecision upgraded =
        nerlo::DecideUpgrade({{u"Sec-WebSocket-Key", u"dGhlIHNhbXBsZSBub25jZQ=="}, {u"Sec-WebSocket-Version", u"13"}});
    EXPECT_TRUE(upgraded.upgrade);
    EXPECT_EQ(upgraded.response, kSampleResponse);
}

TEST(HttpPhase, HeaderAreaFullWithoutDelimiterClosesOnTheNextNotification) {
    RecordingSession session;
    // Four reads of 1000 bytes and one of 96 fill the 4096-byte area exactly.
    session.Feed(std::string(4096, 'a'), 1000);
    EXPECT_TRUE(session.open) << "full, but no notification came yet";
    // The delimiter comes too late: the area has no room left for it, so the session closes
    // without sending even a 400.
    session.Feed("\r\n\r\n");
    EXPECT_FALSE(session.open);
    EXPECT_EQ(session.closedEvents, 1);
    EXPECT_TRUE(session.wire.empty());
}

TEST(HttpPhase, DelimiterInTheLastFourBytesOfTheArea) {
    const std::string headers = "Sec-WebSocket-Version: 13\r\nX-Fill: ";
    std::string request = "GET / HTTP/1.1\r\n" + headers;
    // 16 + 35 bytes are in place, so 4096 - 51 - 4 = 4041 fill bytes leave exactly four for the
    // delimiter. A full area is fine as long as the delimiter lies inside it.
    request += std::string(4096 - request.size() - 4, 'f');
    request += "\r\n\r\n";
    ASSERT_EQ(request.size(), 4096u);
    RecordingSession session;
    session.Feed(request, 500);
    EXPECT_EQ(session.connectedEvents, 1);
}

TEST(HttpPhase, BodyArrivingLaterIsCollectedThenDropped) {
    RecordingSession session;
    // The two bytes that arrive with the header already count towards the five, so "cd" makes four
    // and "e" completes the body. The 101 is held back until then.
    session.Feed(RequestWith("Content-Length: 5\r\nSec-WebSocket-Version: 13\r\n") + "ab");
    EXPECT_TRUE(session.wire.empty());
    EXPECT_TRUE(session.protocol.Http().CollectingBody());
    session.Feed("cd");
    EXPECT_TRUE(session.wire.empty()) << "sent before the fifth byte";
    session.Feed("e");
    EXPECT_EQ(session.connectedEvents, 1);
    EXPECT_FALSE(session.protocol.Http().CollectingBody());
    EXPECT_TRUE(session.messages.empty()) << "the body reaches nobody";
}

TEST(HttpPhase, ContentLengthForms) {
    struct Case {
        std::string headers;  // placed before the version header, or last
        bool handledAtOnce;
    };
    // A negative, non-numeric or empty value counts as no body. Leading blanks are skipped and
    // digits are read up to the first other character, so "12junk" waits for 12 bytes.
    const Case cases[] = {
        {"Content-Length: 0\r\n", true}, {"Content-Length: -5\r\n", true}, {"Content-Length: abc\r\n", true},
        {"Content-Length:\r\n", true},   {"Content-Length: 3\r\n", false}, {"Content-Length:    12junk\r\n", false},
    };
    for (const Case& c : cases) {
        RecordingSession session;
        session.Feed(RequestWith("Sec-WebSocket-Version: 13\r\n" + c.headers));
        EXPECT_EQ(session.connectedEvents == 1, c.handledAtOnce) << c.headers;
        EXPECT_EQ(session.protocol.Http().CollectingBody(), !c.handledAtOnce) << c.headers;
    }
    // The raw search takes the first line of the name, whatever either line's case.
    RecordingSession first;
    // Here the first line wins, unlike the version header where the last does: taking the 4 would
    // leave the session waiting for a body.
    first.Feed(RequestWith("content-length: 0\r\nSec-WebSocket-Version: 13\r\nCONTENT-LENGTH: 4\r\n"));
    EXPECT_EQ(first.connectedEvents, 1);
    // The value of the block's last line has no CR after it and is still found.
    RecordingSession last;
    last.Feed("GET / HTTP/1.1\r\nSec-WebSocket-Version: 13\r\nContent-Length: 2\r\n\r\nxy");
    EXPECT_EQ(last.connectedEvents, 1);
    EXPECT_EQ(last.protocol.Http().HttpBodyLength(), 0);
}

TEST(HttpPhase, ContentLengthBeyondThirtyTwoBitsSaturates) {
    // Declared ahead of the session so that the session's own allocations are measured.
    LargestBlockScope blocks;
    RecordingSession session;
    session.Feed(RequestWith("Content-Length: 99999999999999999999\r\nSec-WebSocket-Version: 13\r\n") + "body");
    EXPECT_TRUE(session.open);
    EXPECT_EQ(session.protocol.Http().HttpBodyLength(), INT32_MAX);
    EXPECT_EQ(blocks.Largest(), nerlo::ArrivingBlock::kFirstPartBytes + 1) << "only the first part is reserved";
    // The end of the stream in the middle of a body closes the session; the collected bytes are
    // not answered.
    session.PeerCloses();
    session.protocol.OnReceive(0);
    EXPECT_FALSE(session.open);
    EXPECT_EQ(session.closedEvents, 1);
}

TEST(HttpPhase, BodyBufferGrowsAsTheBodyArrives) {
    LargestBlockScope blocks;
    RecordingSession session;
    const size_t length = 3 * nerlo::ArrivingBlock::kFirstPartBytes;
    session.Feed(RequestWith("Content-Length: " + std::to_string(length) + "\r\nSec-WebSocket-Version: 13\r\n"));
    session.Feed(std::string(length - 1, 'b'), 4096);
    EXPECT_TRUE(session.wire.empty()) << "answered before the last byte";
    // With one byte still to come, the buffer has grown to the body's length plus one and no
    // further.
    EXPECT_EQ(blocks.Largest(), length + 1);
    session.Feed("b");
    EXPECT_EQ(session.connectedEvents, 1);
    EXPECT_FALSE(session.protocol.Http().CollectingBody());
}

TEST(HttpPhase, BodyOverTheMessageLimitClosesBeforeAnyAllocation) {
    LargestBlockScope blocks;
    RecordingSession session(16);
    // No body byte is sent: the declared length alone, one over the limit of 16, closes the
    // session.
    session.Feed(RequestWith("Content-Length: 17\r\nSec-WebSocket-Version: 13\r\n"));
    EXPECT_FALSE(session.open);
    EXPECT_EQ(session.closedEvents, 1);
    EXPECT_TRUE(session.wire.empty()) << "no answer to a refused request";
    EXPECT_LE(blocks.Largest(), 4096u) << "only the header buffer";

    // The limit is inclusive, so a body of exactly 16 bytes is taken and the upgrade goes through.
    RecordingSession limit(16);
    limit.Feed(RequestWith("Content-Length: 16\r\nSec-WebSocket-Version: 13\r\n") + std::string(16, 'b'));
    EXPECT_EQ(limit.connectedEvents, 1);
}

TEST(HttpPhase, BytesAfterTheHeaderAreDroppedWithoutABody) {
    RecordingSession session;
    // The frame arrives together with the header and is discarded, not kept for the WebSocket
    // phase. Only a frame sent after the handshake is delivered.
    session.Feed(kSampleRequest + ClientFrame(0x1, "lost"));
    EXPECT_EQ(session.connectedEvents, 1);
    session.Feed(ClientFrame(0x1, "kept"));
    ASSERT_EQ(session.messages.size(), 1u);
    EXPECT_EQ(session.messages[0], "kept");
}

TEST(HttpPhase, LongOriginIsCutToItsField) {
    RecordingSession session;
    session.Feed(RequestWith("Origin: " + std::string(2000, 'o') + "\r\nSec-WebSocket-Version: 13\r\n"));
    // An overlong value is shortened to its first 511 characters and does not refuse the request.
    EXPECT_EQ(std::string(session.protocol.Http().OriginValue()), std::string(511, 'o'));
    EXPECT_EQ(session.connectedEvents, 1);
}

TEST(HttpPhase, ReceiveFailuresCloseWithTheClosedEvent) {
    // Three ways to fail: the receive call itself, the end of the stream while a body is awaited,
    // and a notification that already carries an error. Each must raise the closed event exactly
    // once.
    RecordingSession failing;
    failing.FailNextReceive(ECONNRESET);
    failing.Feed("GET");
    EXPECT_FALSE(failing.open);
    EXPECT_EQ(failing.closedEvents, 1);

    RecordingSession closing;
    // The nine announced bytes never come, so the session is still collecting the body when the
    // peer closes.
    closing.Feed(RequestWith("Content-Length: 9\r\n"));
    closing.PeerCloses();
    closing.protocol.OnReceive(0);
    EXPECT_FALSE(closing.open);
    EXPECT_EQ(closing.closedEvents, 1);

    RecordingSession notified;
    notified.protocol.OnReceive(ECONNRESET);
    EXPECT_FALSE(notified.open);
    EXPECT_EQ(notified.closedEvents, 1);
}

}  // namespace
