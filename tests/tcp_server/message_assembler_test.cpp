// The message assembler over a scripted byte stream: every split point, bad
// length fields, the end of the stream and receive errors at every stage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/support/async_socket.h"
#include "server_core/log_writer.h"
#include "server_core/receive_step.h"
#include "server_core/session_log.h"
#include "tcp_server/message_assembler.h"
#include "tests/support/largest_block.h"

namespace {

using nerlo::AssemblyOutcome;
using nerlo::MessageAssembler;
using nerlo::ReceivePort;

// Serves the bytes fed so far, then would-block, or the end of the stream / an
// error once they are set. Records what the assembler asked for.
class ScriptedLink final : public ReceivePort {
  public:
    // Bytes the tests have fed and the assembler has not yet taken. What is left here after a call
    // shows how far it read, which the bad length field test relies on.
    std::string pending;
    // Takes effect once pending is empty, and then wins over errorCode.
    bool endOfStream = false;
    // Zero means no scripted error: an empty link then reports would-block.
    int errorCode = 0;
    std::vector<std::string> messages;
    bool terminated = true;  // every delivered message had a NUL byte after it
    int overAsk = 0;         // receives that asked for more than the current field needs

    int32_t Receive(void* buffer, int32_t length) override {
        if (length <= 0) ++overAsk;
        // Fed bytes go out before an end or an error shows, so a test can set both up front and
        // still have whole messages delivered first.
        if (pending.empty()) {
            if (endOfStream) return 0;
            lastError_ = errorCode != 0 ? errorCode : nerlo::kWouldBlock;
            return -1;
        }
        // Gives at most what is pending, so a request can come back short and the assembler has to
        // carry a partly read field over to its next call.
        size_t n = std::min(pending.size(), static_cast<size_t>(length));
        std::memcpy(buffer, pending.data(), n);
        pending.erase(0, n);
        return static_cast<int>(n);
    }
    int32_t LastError() const override { return lastError_; }
    void HandOverMessage(int32_t length, const uint8_t* bytes) override {
        // The copy goes by length, so NUL bytes inside a message survive. The check below reads
        // one byte past the message, which the assembler's buffer must therefore hold. One missing
        // NUL keeps terminated false for the rest of the link's life.
        const auto* data = reinterpret_cast<const char*>(bytes);
        messages.emplace_back(data, static_cast<size_t>(length));
        terminated = terminated && data[length] == '\0';
    }

  private:
    int lastError_ = 0;
};

struct Peer {
    std::u16string ip = u"127.0.0.1";
    uint32_t port = 40000;
};

class Assembler : public ::testing::Test {
  protected:
    // Assemblers made here read from the fixture's own link. Tests that loop over cases build
    // theirs on a new link instead, so leftover bytes or messages of one case cannot reach the
    // next.
    MessageAssembler Make(int32_t width, int32_t incFlag) {
        return MessageAssembler(link, nerlo::SessionLog(log, peer.ip, peer.port), width, incFlag);
    }
    ScriptedLink link;
    nerlo::CMyLog log;  // not configured: writes nothing
    Peer peer;
};

TEST_F(Assembler, OneSegmentWithEitherInclusionFlag) {
    struct Case {
        int32_t width;
        int32_t incFlag;
        std::string wire;
        std::vector<std::string> messages;
    };
    // With flag 1 the field counts its own width: 0009 at width 4 announces 9 - 4 = 5 data bytes.
    // With flags 0 and 2 it counts the data alone. The last wire passes its size, 7, because a
    // plain literal would end at the embedded NUL.
    const Case cases[] = {
        {4, 0, "0005hello", {"hello"}},
        {4, 1, "0009hello", {"hello"}},
        {4, 2, "0005hello", {"hello"}},
        {4, 0, "0005hello0003abc", {"hello", "abc"}},
        {4, 1, "0009hello0007abc0005x", {"hello", "abc", "x"}},
        {1, 0, "3abc1x", {"abc", "x"}},
        {2, 0, " 1x", {"x"}},
        {40, 0, std::string(39, '0') + "2hi", {"hi"}},
        {4, 0, std::string("0003a\0b", 7), {std::string("a\0b", 3)}},
    };
    for (const auto& c : cases) {
        ScriptedLink fresh;
        MessageAssembler assembler(fresh, nerlo::SessionLog(log, peer.ip, peer.port), c.width, c.incFlag);
        fresh.pending = c.wire;
        // One call takes every message on the wire and returns Drained only when the link would
        // block.
        EXPECT_EQ(assembler.RecvEventProcess(), AssemblyOutcome::Drained) << c.wire;
        EXPECT_EQ(fresh.messages, c.messages) << c.wire;
        EXPECT_TRUE(fresh.terminated);
        EXPECT_EQ(fresh.overAsk, 0);
        EXPECT_EQ(assembler.DataLength(), 0);
    }
}

TEST_F(Assembler, SplitAtEveryBytePositionDeliversEachMessageOnceWhenComplete) {
    const std::string wire = "0005hello0011hello world0001!";
    const std::vector<std::string> expected = {"hello", "hello world", "!"};
    // Field plus data, added up: 4 + 5 = 9, then 9 + 4 + 11 = 24, then 24 + 4 + 1 = 29.
    const size_t ends[] = {9, 24, 29};  // where each message's last byte lies
    for (size_t first = 0; first <= wire.size(); ++first) {
        // Starting at first lets both cuts coincide, so some calls run with no new bytes and must
        // still return Drained without a delivery.
        for (size_t second = first; second <= wire.size(); ++second) {
            ScriptedLink split;
            MessageAssembler assembler(split, nerlo::SessionLog(log, peer.ip, peer.port), 4, 0);
            size_t fed = 0;
            // The cuts are positions in the wire, not piece lengths. Cuts 2 and 9 feed "00",
            // "05hello" and the rest, so 0, 1 and 3 messages are complete after the three calls.
            for (size_t cut : {first, second, wire.size()}) {
                split.pending += wire.substr(fed, cut - fed);
                fed = cut;
                ASSERT_EQ(assembler.RecvEventProcess(), AssemblyOutcome::Drained);
                size_t complete = static_cast<size_t>(
                    std::count_if(std::begin(ends), std::end(ends), [&](size_t end) { return end <= fed; }));
                ASSERT_EQ(split.messages.size(), complete) << "cuts " << first << "," << second;
            }
            EXPECT_EQ(split.messages, expected) << "cuts " << first << "," << second;
            EXPECT_EQ(split.overAsk, 0);
        }
    }
}

TEST_F(Assembler, ByteByByte) {
    auto assembler = Make(4, 1);
    // The second field announces 8 - 4 = 4 data bytes but only "ab" follows. DataLength then gives
    // the announced 4, not the 2 bytes still to come.
    const std::string wire = "0009hello0008ab";
    for (char c : wire) {
        link.pending += c;
        ASSERT_EQ(assembler.RecvEventProcess(), AssemblyOutcome::Drained);
    }
    EXPECT_EQ(link.messages, std::vector<std::string>{"hello"});
    EXPECT_EQ(assembler.DataLength(), 4) << "two of its four bytes are in";
}

TEST_F(Assembler, LengthFieldsReadAsTextToInteger) {
    struct Case {
        std::string field;
        bool accepted;
    };
    // Leading blanks and one sign are accepted and reading stops at the first other character, so
    // "12ab" gives 12 while "abcd" and "+-12" give 0. A result of zero or less closes the session.
    const Case cases[] = {
        {"  12", true},  {"+012", true},  {"12ab", true},  {"0012", true},  {"0000", false},
        {"-005", false}, {"abcd", false}, {"    ", false}, {"-000", false}, {"+-12", false},
    };
    for (const auto& c : cases) {
        ScriptedLink fresh;
        MessageAssembler assembler(fresh, nerlo::SessionLog(log, peer.ip, peer.port), 4, 0);
        fresh.pending = c.field + "twelve bytes";
        AssemblyOutcome outcome = assembler.RecvEventProcess();
        if (c.accepted) {
            EXPECT_EQ(outcome, AssemblyOutcome::Drained) << c.field;
            EXPECT_EQ(fresh.messages, std::vector<std::string>{"twelve bytes"}) << c.field;
        } else {
            EXPECT_EQ(outcome, AssemblyOutcome::CloseSession) << c.field;
            EXPECT_TRUE(fresh.messages.empty()) << c.field;
            EXPECT_EQ(fresh.pending, "twelve bytes") << "no data byte is read after a bad field: " << c.field;
        }
    }
}

TEST_F(Assembler, InclusionFlagRefusesValuesNotAboveTheWidth) {
    struct Case {
        int32_t width;
        std::string field;
        bool accepted;
    };
    // At width 4, 0004 leaves no data and is refused, while 0005 leaves one byte, the "x" fed
    // after it. In 32 bits, -2147483648 - 11 would wrap to 2147483637.
    const Case cases[] = {
        {4, "0004", false},
        {4, "0003", false},
        {4, "0005", true},
        // Near the 32-bit minimum: subtracting the width must not wrap into a huge length.
        {11, "-2147483648", false},
        {11, "-2147483647", false},
        {12, "-99999999999", false},
    };
    for (const auto& c : cases) {
        ScriptedLink fresh;
        MessageAssembler assembler(fresh, nerlo::SessionLog(log, peer.ip, peer.port), c.width, 1);
        fresh.pending = c.field + "x";
        EXPECT_EQ(assembler.RecvEventProcess(), c.accepted ? AssemblyOutcome::Drained : AssemblyOutcome::CloseSession)
            << c.field;
        EXPECT_EQ(fresh.messages.size(), c.accepted ? 1u : 0u) << c.field;
    }
}

// The announced length is not reserved: the buffer holds its first part and
// grows only as bytes arrive.
TEST_F(Assembler, HugeAnnouncedLengthIsBufferedThenDiscardedAtTheEndOfTheStream) {
    // Declared before the assembler, so the counting source is in place for its first buffer and
    // is put back only after the assembler is gone.
    nerlo::test::LargestBlockScope blocks;
    auto assembler = Make(10, 0);
    link.pending = "2147483647abc";
    EXPECT_EQ(assembler.RecvEventProcess(), AssemblyOutcome::Drained);
    EXPECT_EQ(assembler.DataLength(), 2147483647);
    // The extra byte is room for the one after the data.
    EXPECT_EQ(blocks.Largest(), nerlo::ArrivingBlock::kFirstPartBytes + 1);
    // Three data bytes are already in, so this feed ends three bytes past the first part and
    // forces one growth, to twice the part.
    link.pending = std::string(nerlo::ArrivingBlock::kFirstPartBytes, 'x');
    EXPECT_EQ(assembler.RecvEventProcess(), AssemblyOutcome::Drained);
    EXPECT_EQ(blocks.Largest(), 2 * nerlo::ArrivingBlock::kFirstPartBytes + 1);
    link.endOfStream = true;
    EXPECT_EQ(assembler.RecvEventProcess(), AssemblyOutcome::CloseSession);
    EXPECT_TRUE(link.messages.empty());
    assembler.ReleaseBuffers();
}

TEST_F(Assembler, EndOfStreamOrErrorAtEveryStageClosesWithoutDelivering) {
    const std::string wire = "0005hello";
    // Stops short of the full wire, so the message is never complete. Cut 0 breaks before any
    // byte, cut 4 between field and data.
    for (size_t cut = 0; cut < wire.size(); ++cut) {
        for (int error : {0, ECONNRESET}) {
            ScriptedLink broken;
            MessageAssembler assembler(broken, nerlo::SessionLog(log, peer.ip, peer.port), 4, 0);
            broken.pending = wire.substr(0, cut);
            // The prefix is drained before the break is set, so the second call meets the break
            // with state kept from the first.
            ASSERT_EQ(assembler.RecvEventProcess(), AssemblyOutcome::Drained);
            if (error == 0) {
                broken.endOfStream = true;
            } else {
                broken.errorCode = error;
            }
            EXPECT_EQ(assembler.RecvEventProcess(), AssemblyOutcome::CloseSession) << cut << " " << error;
            EXPECT_TRUE(broken.messages.empty());
        }
    }
}

TEST_F(Assembler, CompleteMessagesBeforeTheEndOfTheStreamAreDelivered) {
    auto assembler = Make(4, 0);
    // The trailing "00" is half a length field. It is dropped at the end of the stream, while the
    // two whole messages before it are kept.
    link.pending = "0002ok0003end00";
    link.endOfStream = true;
    EXPECT_EQ(assembler.RecvEventProcess(), AssemblyOutcome::CloseSession);
    EXPECT_EQ(link.messages, (std::vector<std::string>{"ok", "end"}));
}

TEST_F(Assembler, FreeRecvBufferDropsThePartialMessage) {
    auto assembler = Make(4, 0);
    link.pending = "0005hel";
    ASSERT_EQ(assembler.RecvEventProcess(), AssemblyOutcome::Drained);
    EXPECT_EQ(assembler.DataLength(), 5);
    assembler.FreeRecvBuffer();
    EXPECT_EQ(assembler.DataLength(), 0);
    // Were the old message still open, its two missing bytes would be taken from this field.
    // Delivery of "ok" shows that reading starts again at a length field.
    link.pending = "0002ok";
    ASSERT_EQ(assembler.RecvEventProcess(), AssemblyOutcome::Drained);
    EXPECT_EQ(link.messages, std::vector<std::string>{"ok"});
}

}  // namespace

namespace {

// The stall clock's question after every byte: inside a length field or a
// data field the session waits for more; between whole messages it does not.
TEST_F(Assembler, InsideAMessageAfterEveryByteUntilItEnds) {
    auto assembler = Make(4, 0);
    EXPECT_FALSE(assembler.InsideMessage());
    const std::string wire = "0005hello0002ok";
    for (size_t at = 0; at < wire.size(); ++at) {
        link.pending = wire.substr(at, 1);
        EXPECT_EQ(assembler.RecvEventProcess(), AssemblyOutcome::Drained);
        // Index 8 is the last byte of "hello" and index 14 the last of the wire. After index 3 the
        // field is complete with no data yet, and that already counts as inside.
        EXPECT_EQ(assembler.InsideMessage(), at != 8 && at + 1 != wire.size()) << at;
    }
    EXPECT_EQ(link.messages, (std::vector<std::string>{"hello", "ok"}));
}

// A data buffer that cannot grow as its bytes arrive closes the session, and
// nothing is delivered.
TEST_F(Assembler, DataBufferThatCannotGrowClosesTheSession) {
    // The first allocation still works; only growing fails, so the failure comes after data has
    // been stored.
    static constexpr nerlo::BlockSource kNoGrowth{&nerlo::CAllocZeroed, [](void*, size_t) -> void* { return nullptr; }};
    const nerlo::BlockSource* previous = nerlo::SetBlockSource(kNoGrowth);
    auto assembler = Make(6, 0);
    // Ten bytes more than the first part holds, so the buffer has to grow.
    link.pending = "070000" + std::string(nerlo::ArrivingBlock::kFirstPartBytes + 10, 'x');
    EXPECT_EQ(assembler.RecvEventProcess(), AssemblyOutcome::CloseSession);
    EXPECT_TRUE(link.messages.empty());
    // The checks above are EXPECT, not ASSERT, so a failed one still reaches this line. Otherwise
    // later tests would run with a source that cannot grow.
    nerlo::SetBlockSource(*previous);
}

// A data field over the maximum closes the session before any buffer is made;
// one of the maximum is delivered.
TEST_F(Assembler, MaximumMessageSizeRefusesLongerDataFields) {
    nerlo::test::LargestBlockScope blocks;
    // The last argument is the maximum data length, here 5 bytes.
    MessageAssembler assembler(link, nerlo::SessionLog(log, peer.ip, peer.port), 4, 0, 5);
    // The second message is only a field, so the refusal rests on the announced 6 and not on any
    // data byte.
    link.pending = "0005hello0006";
    EXPECT_EQ(assembler.RecvEventProcess(), AssemblyOutcome::CloseSession);
    EXPECT_EQ(link.messages, (std::vector<std::string>{"hello"}));
    // Five data bytes plus one, from the first message. A buffer for the refused one would have
    // shown as 7.
    EXPECT_EQ(blocks.Largest(), 6u);
}

}  // namespace
