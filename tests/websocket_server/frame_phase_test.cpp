// The frame phase fed through a recording session after a real upgrade:
// length forms at many split points, fragmentation, control frames, and the
// malformed or oversized frames in one table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/client_frames.h"
#include "tests/support/largest_block.h"
#include "tests/support/recording_session.h"

namespace {

using namespace nerlo::test;

// A session past its handshake, with the wire cleared.
struct UpgradedSession : RecordingSession {
    // Sends a minimal request with version 13 and a key field, which is enough for the upgrade.
    // The wire is then cleared, so what a test finds there is what the frame phase sent. The limit
    // is passed on to the recording session, so a test can lower it without touching the
    // environment.
    explicit UpgradedSession(uint64_t nMaxMessageLength = nerlo::kMaxWebSockMessageLength)
        : RecordingSession(nMaxMessageLength) {
        Feed("GET / HTTP/1.1\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: k\r\n\r\n");
        EXPECT_EQ(protocol.HandShakeFlag(), 1);
        wire.clear();
    }
    // Splits what the session sent into frames. If the wire ends inside a frame, the check fails
    // and an empty list is returned, so the caller's count check fails too and nothing is read out
    // of an empty optional.
    std::vector<ServerFrame> Replies() const {
        auto frames = ParseServerFrames(wire);
        EXPECT_TRUE(frames.has_value()) << "the wire ends inside a frame";
        return frames.value_or(std::vector<ServerFrame>{});
    }
};

// The alphabet repeated, so that lost, doubled or shifted bytes change the text, which a run of
// one letter would hide. Text(28) ends in ab.
std::string Text(size_t n) {
    std::string text(n, ' ');
    for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>('a' + i % 26);
    return text;
}

TEST(FramePhase, MaskedShortFrameAtEverySplit) {
    const std::string frame = ClientFrame(0x1, "Hello");
    // 2 header bytes, 4 of mask and 5 of payload. The loop below uses this size as its largest
    // chunk, which feeds the frame whole.
    ASSERT_EQ(frame.size(), 11u);
    // Chunk sizes from 1 to 11 put a break inside the header, the mask and the payload, so the
    // reader has to keep its place between receives.
    for (size_t chunk = 1; chunk <= frame.size(); ++chunk) {
        UpgradedSession session;
        session.Feed(frame, chunk);
        ASSERT_EQ(session.messages.size(), 1u) << chunk;
        EXPECT_EQ(session.messages[0], "Hello");
        // A text frame is handed over and brings no reply from the protocol itself.
        EXPECT_TRUE(session.wire.empty());
        EXPECT_FALSE(session.protocol.Frames().ReadingPayload());
    }
}

TEST(FramePhase, LengthFormsMaskedAndUnmaskedAtSeveralSplits) {
    struct Case {
        size_t length;
        LengthForm form;
    };
    // The lengths sit at the borders of the three forms: 125 is the last to fit in the second
    // byte, 126 the first with 16 bits, 65535 the last of those, and 65536 the first with 64. The
    // forced forms write a small length in a longer field than it needs, and they are read all the
    // same.
    const Case cases[] = {
        {1, LengthForm::Shortest},      {125, LengthForm::Shortest},   {126, LengthForm::Shortest},
        {300, LengthForm::Shortest},    {65535, LengthForm::Shortest}, {65536, LengthForm::Shortest},
        {200000, LengthForm::Shortest}, {5, LengthForm::Force16},      {5, LengthForm::Force64},
        {0, LengthForm::Force64},
    };
    // npos stands for the whole stream in one piece.
    const size_t chunks[] = {1, 2, 3, 5, 13, 4096, std::string::npos};
    for (const Case& c : cases) {
        for (bool masked : {true, false}) {
            for (size_t chunk : chunks) {
                // Leaves out 200000 bytes fed singly, which would be slow. 65536 is below the
                // bound and still runs byte by byte.
                if (chunk == 1 && c.length > 70000) continue;
                const std::string payload = Text(c.length);
                // Two frames back to back: the reader never takes bytes of the next one.
                const std::string bytes = ClientFrame(0x1, payload, true, masked, c.form) + ClientFrame(0x1, "next");
                UpgradedSession session;
                session.Feed(bytes, chunk);
                ASSERT_EQ(session.messages.size(), 2u) << c.length << " " << masked << " " << chunk;
                EXPECT_EQ(session.messages[0], payload);
                // The second message comes out intact only if the first frame ended exactly at its
                // declared length.
                EXPECT_EQ(session.messages[1], "next");
                EXPECT_TRUE(session.open);
            }
        }
    }
}

TEST(FramePhase, FragmentsJoinAroundControlAndBinaryFrames) {
    // The message Hello, world is spread over three fragments. A ping, a binary frame, a pong and
    // a frame with opcode 3 lie between them, and none of their bytes may end up in the text.
    const std::string stream = ClientFrame(0x1, "Hel", false) + ClientFrame(0x9, "pi!") +
                               ClientFrame(0x0, "lo, ", false) + ClientFrame(0x2, "binary") + ClientFrame(0xA, "pong") +
                               ClientFrame(0x3, "unknown") + ClientFrame(0x0, "world", true) +
                               ClientFrame(0x1, "after");
    for (size_t chunk : {size_t{1}, size_t{4}, std::string::npos}) {
        UpgradedSession session;
        session.Feed(stream, chunk);
        ASSERT_EQ(session.messages.size(), 2u) << chunk;
        EXPECT_EQ(session.messages[0], "Hello, world");
        EXPECT_EQ(session.messages[1], "after");
        const auto replies = session.Replies();
        // One reply in total, the pong for the ping. The binary, pong and unknown frames are read
        // without an answer.
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].opcode, 0xA);
        EXPECT_EQ(replies[0].payload, "pi!");
        EXPECT_EQ(session.wire, std::string("\x8A\x03pi!"));
    }
}

// A frame without FIN goes into the chain and a frame with FIN completes it, whether its opcode
// says text or continuation.
TEST(FramePhase, OpcodeDoesNotChooseTheChainOnlyFinDoes) {
    UpgradedSession session;
    // A text frame inside a message joins it; a continuation without one starts one.
    session.Feed(ClientFrame(0x0, "a", false) + ClientFrame(0x1, "b", false) + ClientFrame(0x1, "c"));
    // Two empty fragments start a message without adding bytes, and the last one gives it its
    // single letter.
    session.Feed(ClientFrame(0x1, "", false) + ClientFrame(0x0, "", false) + ClientFrame(0x0, "z"));
    ASSERT_EQ(session.messages.size(), 2u);
    EXPECT_EQ(session.messages[0], "abc");
    EXPECT_EQ(session.messages[1], "z");
}

// At this level an empty message is handed over like any other, whether it came as one frame or as
// two empty fragments. The host of the exports gets no data event for it.
TEST(FramePhase, EmptyMessagesAreHandedOverWithoutBytes) {
    UpgradedSession session;
    session.Feed(ClientFrame(0x1, "") + ClientFrame(0x1, "", false) + ClientFrame(0x0, "") + ClientFrame(0x1, "x"));
    ASSERT_EQ(session.messages.size(), 3u);
    EXPECT_EQ(session.messages[0], "");
    EXPECT_EQ(session.messages[1], "");
    EXPECT_EQ(session.messages[2], "x");
    // The empty fragment must not leave a message open, or the x would have been joined to it.
    EXPECT_FALSE(session.protocol.Frames().MessageInProgress());
}

TEST(FramePhase, PingsAreAnsweredWithTheirPayload) {
    UpgradedSession session;
    // The smallest and the largest ping allowed, the second one without a mask. The text frame
    // behind them shows that the reader is still in step.
    session.Feed(ClientFrame(0x9, "") + ClientFrame(0x9, std::string(125, 'p'), true, false) + ClientFrame(0x1, "m"));
    const auto replies = session.Replies();
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(session.wire.substr(0, 2), std::string("\x8A\x00", 2));
    EXPECT_EQ(replies[1].payload, std::string(125, 'p'));
    EXPECT_FALSE(replies[1].masked);
    ASSERT_EQ(session.messages.size(), 1u);
}

TEST(FramePhase, CloseFrameIsEchoedThenTheSessionCloses) {
    UpgradedSession session;
    // The status 1000 and three bytes of reason make 5 bytes, which the echo returns unchanged.
    const std::string payload = std::string("\x03\xE8", 2) + "bye";
    // The close arrives in the middle of a fragmented message and has a text frame behind it. The
    // open message is dropped, and the text frame isn't handled any more.
    session.Feed(ClientFrame(0x1, "part", false) + ClientFrame(0x8, payload) + ClientFrame(0x1, "never"));
    EXPECT_EQ(session.wire, std::string("\x88\x05") + payload);
    EXPECT_FALSE(session.open);
    EXPECT_EQ(session.closedEvents, 1);
    EXPECT_TRUE(session.messages.empty());
    EXPECT_FALSE(session.protocol.Frames().MessageInProgress()) << "the message in progress is dropped";
}

TEST(FramePhase, CloseAnsweringOurCloseIsNotEchoed) {
    UpgradedSession session;
    // Puts the session in the state after it has sent a close frame of its own, so the client's
    // frame counts as the answer.
    session.sendCloseFrameFlag = 1;
    session.Feed(ClientFrame(0x8, "\x03\xE8"));
    EXPECT_TRUE(session.wire.empty());
    EXPECT_FALSE(session.open);
    // Leaving out the echo doesn't change the rest: the session closes and raises its event once.
    EXPECT_EQ(session.closedEvents, 1);
}

// Frames the reader must refuse by closing the session (with the closed event),
// and frames that look odd but are read.
TEST(FramePhase, MalformedAndOversizedFrames) {
    // The close frame the session sends before it closes: 1009 (too big) or 1002 (protocol error).
    const std::string tooBig("\x88\x02\x03\xF1", 4);
    // 0x03EA is 1002, and 0x03F1 above is 1009.
    const std::string protocolError("\x88\x02\x03\xEA", 4);
    struct Case {
        const char* name;
        std::string bytes;
        std::string wire;  // empty: the session stays open and sends nothing
    };
    // Builds a text frame header whose 127 announces eight length bytes, which the caller gives
    // one by one. With the mask bit set, four mask bytes follow.
    auto header64 = [](std::initializer_list<uint8_t> lengthBytes, bool masked) {
        std::string h = {static_cast<char>(0x81), static_cast<char>((masked ? 0x80 : 0) | 127)};
        for (uint8_t b : lengthBytes) h.push_back(static_cast<char>(b));
        if (masked) h.append("\x01\x02\x03\x04");
        return h;
    };
    // Builds an unmasked final control frame with the 16-bit length form that 126 announces, high
    // byte first: 200 becomes 00 C8.
    auto control = [](uint8_t opcode, size_t length) {
        std::string frame = {static_cast<char>(0x80 | opcode), static_cast<char>(0x7E), static_cast<char>(length >> 8),
                             static_cast<char>(length & 0xFF)};
        return frame + std::string(length, 'x');
    };
    // The first two lengths have 5 in their low half, so a reader that looked at that half alone
    // would accept them. The 2^31 and 2^32-1 rows consist of a header alone, so they are refused
    // without waiting for payload. In the last row 0xF9 is a ping with FIN and the three RSV bits
    // set, and it is answered with a normal pong.
    const Case cases[] = {
        {"high bytes of a 64-bit length", header64({0, 0, 0, 1, 0, 0, 0, 5}, true) + "hello", tooBig},
        {"top byte of a 64-bit length", header64({0x80, 0, 0, 0, 0, 0, 0, 5}, false) + "hello", tooBig},
        {"payload of 2^31 bytes", header64({0, 0, 0, 0, 0x80, 0, 0, 0}, true), tooBig},
        {"payload of 2^32-1 bytes", header64({0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, false), tooBig},
        {"ping of 126 bytes", control(0x9, 126), protocolError},
        {"close of 200 bytes", control(0x8, 200), protocolError},
        {"pong of 126 bytes", control(0xA, 126), protocolError},
        {"RSV bits are not examined", std::string("\xF9\x03", 2) + "abc",
         "\x8A\x03"
         "abc"},
    };
    for (const Case& c : cases) {
        UpgradedSession session;
        session.Feed(c.bytes);
        // A row closes the session exactly when its expected wire is one of the two close frames.
        const bool closes = c.wire == tooBig || c.wire == protocolError;
        EXPECT_EQ(!session.open, closes) << c.name;
        EXPECT_EQ(session.closedEvents, closes ? 1 : 0) << c.name;
        EXPECT_EQ(session.wire, c.wire) << c.name;
        EXPECT_TRUE(session.messages.empty()) << c.name;
    }
}

// The counterpart of the refused 126 bytes: 125 is the longest control payload, and it comes back
// complete while the session stays open.
TEST(FramePhase, ControlFramesUpTo125BytesAreAnsweredWhole) {
    UpgradedSession session;
    const std::string payload(125, 'p');
    session.Feed(ClientFrame(0x9, payload));
    const std::vector<ServerFrame> replies = session.Replies();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].opcode, 0xA);
    EXPECT_EQ(replies[0].payload, payload);
    EXPECT_TRUE(session.open);
}

TEST(FramePhase, MessageLimitRefusesLongerFramesAndMessages) {
    const size_t limit = 10;
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"a frame at the limit", ClientFrame(0x1, Text(10)), {Text(10)}},
        {"a frame over the limit", ClientFrame(0x1, Text(11)), {}},
        {"fragments up to the limit",
         ClientFrame(0x1, Text(6), false) + ClientFrame(0x0, Text(4)),
         {Text(6) + Text(4)}},
        {"fragments over the limit", ClientFrame(0x1, Text(6), false) + ClientFrame(0x0, Text(5)), {}},
        {"a claimed 2^31 - 1 bytes", std::string("\x81\xFF\x00\x00\x00\x00\x7F\xFF\xFF\xFF\x01\x02\x03\x04", 14), {}},
    };
    for (const Case& c : cases) {
        UpgradedSession session(limit);
        LargestBlockScope blocks;
        session.Feed(c.bytes);
        EXPECT_LE(blocks.Largest(), limit + 1) << c.name << ": nothing longer than the limit is allocated";
        EXPECT_EQ(session.messages, c.messages) << c.name;
        const bool refused = c.messages.empty();
        EXPECT_EQ(session.open, !refused) << c.name;
        EXPECT_EQ(session.wire, refused ? std::string("\x88\x02\x03\xF1", 4) : std::string()) << c.name;
    }
}

// A text counts only if it consists of digits and gives a number from 1 up to the default limit.
// Anything else falls back to the default and isn't clamped or partly read.
TEST(MessageLimit, SettingTextsAndWhatTheyGive) {
    const uint64_t described = nerlo::kMaxWebSockMessageLength;
    struct Case {
        const char* text;
        uint64_t limit;
    };
    // The twenty nines don't fit in 64 bits and must not wrap round to some small limit. Signs,
    // spaces and a suffix rule out the whole text. 0016 is read in decimal, as octal would give
    // 14.
    const Case cases[] = {
        {nullptr, described},
        {"", described},
        {"1", 1},
        {"1048576", 1048576},
        {"2147483647", described},
        {"2147483648", described},
        {"99999999999999999999", described},
        {"0", described},
        {"-5", described},
        {"+5", described},
        {" 5", described},
        {"5 ", described},
        {"5k", described},
        {"0016", 16},
    };
    for (const Case& c : cases) EXPECT_EQ(nerlo::MessageLimitFromText(c.text), c.limit) << (c.text ? c.text : "null");
}

// A session can end in the middle of a payload in three ways, and each one must release the
// buffer: the peer closes, a receive fails, or the host closes the session without a receive
// taking place.
TEST(FramePhase, ClosingMidPayloadReleasesThePayloadBuffer) {
    enum class End { PeerCloses, ReceiveFails, HostCloses };
    for (End end : {End::PeerCloses, End::ReceiveFails, End::HostCloses}) {
        SCOPED_TRACE(static_cast<int>(end));
        UpgradedSession session;
        session.Feed(ClientFrame(0x1, std::string(1000, 'p')).substr(0, 18));  // 10 payload bytes in
        // Without a buffer at this point the checks after the close would pass without showing
        // anything.
        ASSERT_TRUE(session.protocol.Frames().HoldsPayloadBuffer());
        switch (end) {
            case End::PeerCloses:
                session.PeerCloses();
                // The end of the connection is noticed on a receive, so the test has to call
                // OnReceive itself.
                session.protocol.OnReceive(0);
                break;
            case End::ReceiveFails:
                session.FailNextReceive(ECONNRESET);
                session.protocol.OnReceive(0);
                break;
            case End::HostCloses:
                session.CloseSession(0);
                break;
        }
        EXPECT_FALSE(session.open);
        EXPECT_FALSE(session.protocol.Frames().HoldsPayloadBuffer()) << "a closed session keeps no payload block";
        EXPECT_FALSE(session.protocol.Frames().ReadingPayload());
    }
}

// The claimed length is not reserved: the payload block holds its first part
// and grows only as bytes arrive.
TEST(FramePhase, LargestAcceptedLengthWaitsForItsBytes) {
    LargestBlockScope blocks;
    UpgradedSession session;
    session.Feed(std::string("\x81\x7F\x00\x00\x00\x00\x7F\xFF\xFF\xFF", 10) + "abc");
    EXPECT_TRUE(session.open);
    EXPECT_TRUE(session.protocol.Frames().ReadingPayload());
    EXPECT_EQ(blocks.Largest(), nerlo::ArrivingBlock::kFirstPartBytes + 1);
    session.Feed(std::string(nerlo::ArrivingBlock::kFirstPartBytes, 'x'));
    EXPECT_EQ(blocks.Largest(), 2 * nerlo::ArrivingBlock::kFirstPartBytes + 1);
    session.PeerCloses();
    session.protocol.OnReceive(0);
    EXPECT_FALSE(session.open);
    EXPECT_EQ(session.closedEvents, 1);
}

TEST(FramePhase, ReceiveFailuresInHeaderAndPayloadClose) {
    UpgradedSession header;
    // The failure is set up before the bytes are fed, so it hits the receive that would have read
    // the first header byte.
    header.FailNextReceive(ECONNRESET);
    header.Feed("\x81");
    EXPECT_FALSE(header.open);
    EXPECT_EQ(header.closedEvents, 1);

    UpgradedSession payload;
    // 6 bytes of header and mask and 2 of the 5 payload bytes, so the next receive fails inside
    // the payload.
    payload.Feed(ClientFrame(0x1, "hello").substr(0, 8));
    EXPECT_TRUE(payload.protocol.Frames().ReadingPayload());
    payload.FailNextReceive(EPIPE);
    payload.Feed("l");
    EXPECT_FALSE(payload.open);
    EXPECT_EQ(payload.closedEvents, 1);

    UpgradedSession peer;
    // One byte of a header is in when the peer closes, and the incomplete frame is no reason to
    // keep the session open.
    peer.Feed("\x81");
    peer.PeerCloses();
    peer.protocol.OnReceive(0);
    EXPECT_FALSE(peer.open);
    EXPECT_EQ(peer.closedEvents, 1);
}

}  // namespace

namespace {

// The stall clock's question, asked after every byte: inside the handshake, a
// frame or a fragmented message the session waits for more; between whole
// messages it does not.
TEST(FramePhase, InsideAMessageAfterEveryByteUntilItEnds) {
    RecordingSession fresh;
    EXPECT_TRUE(fresh.protocol.InsideMessage()) << "the handshake is awaited from the accept";
    UpgradedSession session;
    EXPECT_FALSE(session.protocol.InsideMessage());
    const std::string fragment = ClientFrame(0x1, "Hel", false);
    const std::string last = ClientFrame(0x0, std::string(300, 'l'));
    const std::string wire = fragment + ClientFrame(0x9, "p") + last;
    for (size_t at = 0; at < wire.size(); ++at) {
        session.Feed(wire.substr(at, 1));
        EXPECT_EQ(session.protocol.InsideMessage(), at + 1 < wire.size()) << at;
    }
    ASSERT_EQ(session.messages.size(), 1u);
    session.Feed(ClientFrame(0x9, ""));
    EXPECT_FALSE(session.protocol.InsideMessage()) << "a whole ping between messages";
}

// A stalled session in the frame phase gets a close frame 1008 before it closes.
TEST(FramePhase, StalledSessionClosesWithPolicyViolation) {
    UpgradedSession session;
    session.Feed(ClientFrame(0x1, "hello").substr(0, 3));
    session.protocol.CloseStalled();
    EXPECT_FALSE(session.open);
    EXPECT_EQ(session.closedEvents, 1);
    const auto replies = session.Replies();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].opcode, 0x8);
    EXPECT_EQ(replies[0].payload, std::string("\x03\xF0", 2));
}

}  // namespace
