// Frames as the server writes them: the three length forms and the fixed control frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text/utf.h"

#include "tests/support/client_frames.h"
#include "websocket_server/frame_writer.h"

namespace {

using namespace nerlo;

constexpr uint64_t kAnyLength = UINT64_MAX;

std::string Frame(uint32_t opcode, std::span<const uint8_t> bytes, const std::u16string& text) {
    std::vector<uint8_t> frame(3, 0xEE);  // a reused buffer: what it held before is gone
    const BuiltFrame built = BuildFrame(opcode, bytes, text.c_str(), kAnyLength, frame);
    return std::string(built.frame.begin(), built.frame.end());
}

// The payload of a one-frame text message, checked against the two-pass encoder.
void ExpectTextFrame(const std::u16string& text, std::vector<uint8_t>& frame) {
    const BuiltFrame built = BuildFrame(0x1, {}, text.c_str(), kAnyLength, frame);
    const std::string utf8 = Utf16ToUtf8(text);
    EXPECT_EQ(built.textUtf8Length, utf8.size());
    auto parsed = nerlo::test::ParseServerFrames(std::string(built.frame.begin(), built.frame.end()));
    ASSERT_TRUE(parsed.has_value());
    ASSERT_EQ(parsed->size(), 1u);
    EXPECT_TRUE((*parsed)[0].payload == utf8) << text.size() << " units";
}

TEST(FrameWriter, LengthFormsAtTheirBoundaries) {
    struct Case {
        size_t length;
        size_t headerSize;
        std::string header;
    };
    const Case cases[] = {
        {0, 2, std::string("\x81\x00", 2)},
        {125, 2, std::string("\x81\x7D", 2)},
        {126, 4, std::string("\x81\x7E\x00\x7E", 4)},
        {65535, 4, std::string("\x81\x7E\xFF\xFF", 4)},
        {65536, 10, std::string("\x81\x7F\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
    };
    for (const Case& c : cases) {
        const std::string text(c.length, 'q');
        const std::string frame = Frame(0x1, {}, std::u16string(c.length, u'q'));
        EXPECT_EQ(frame.size(), c.headerSize + c.length);
        EXPECT_EQ(frame.substr(0, c.headerSize), c.header) << c.length;
        auto parsed = nerlo::test::ParseServerFrames(frame);
        ASSERT_TRUE(parsed.has_value());
        ASSERT_EQ(parsed->size(), 1u);
        EXPECT_EQ((*parsed)[0].payload, text);
        EXPECT_FALSE((*parsed)[0].masked);
    }
}

TEST(FrameWriter, ControlFramesAndBytesBeforeText) {
    const uint8_t status[] = {0x03, 0xE8};
    EXPECT_EQ(Frame(0x8, status, u""), std::string("\x88\x02\x03\xE8", 4));
    EXPECT_EQ(Frame(0x9, {}, u"PING"), std::string("\x89\x04PING"));
    EXPECT_EQ(Frame(0x1, {}, u"\uD55C\U0001F600"), std::string("\x81\x07\xED\x95\x9C\xF0\x9F\x98\x80"));
    EXPECT_EQ(Frame(0x1A, status, u"ab"), std::string("\x8A\x04\x03\xE8"
                                                      "ab",
                                                      6));
}

// Texts mixing every UTF-8 length, lone surrogates and long ASCII runs, in one
// reused buffer that grows while the text is encoded and is then reused for
// shorter and longer ones.
TEST(FrameWriter, TextsEncodedWhileTheBufferGrows) {
    const std::u16string pieces[] = {u"plain ascii text ", u"\u00E9", u"\uD55C", u"\U0001F600", u"\xD800x", u"\xDC00"};
    std::vector<uint8_t> frame;
    for (size_t length : {1u, 17u, 300u, 70000u, 5u, 1u << 20}) {
        std::u16string text;
        for (size_t i = 0; text.size() < length; ++i) text += pieces[(i * 7) % 6] + std::u16string(i % 40, u'a');
        ExpectTextFrame(text, frame);
    }
}

// A text above the one-pass limit (64 MiB) is counted to its end and built in a
// buffer of its exact size; one longer than the frame may be is only counted.
TEST(FrameWriter, VeryLongTextsAndTheLengthLimit) {
    std::vector<uint8_t> frame;
    std::u16string text(65u << 20, u'q');
    text += u"\uD55C\U0001F600 end";
    ExpectTextFrame(text, frame);

    const uint8_t status[] = {0x03, 0xE8};
    const BuiltFrame refused = BuildFrame(0x1, status, u"\uD55C\uD55C", 7, frame);
    EXPECT_TRUE(refused.frame.empty());
    EXPECT_EQ(refused.payloadLength, 8u);
    EXPECT_EQ(refused.textUtf8Length, 6u);
    const BuiltFrame fits = BuildFrame(0x1, status, u"\uD55C\uD55C", 8, frame);
    EXPECT_EQ(fits.frame.size(), 10u);
    EXPECT_EQ(BuildFrame(0x9, {}, nullptr, kAnyLength, frame).frame.size(), 2u);
}

}  // namespace
