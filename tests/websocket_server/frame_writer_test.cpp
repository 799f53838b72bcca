// Frames as the server writes them: the three length forms and the fixed control frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text/utf.h"

#include "tests/support/client_frames.h"
#include "websocket_server/frame_writer.h"

namespace {

using namespace nerlo;

std::string Frame(uint32_t opcode, std::span<const uint8_t> bytes, std::u16string_view text) {
    std::vector<uint8_t> frame(3, 0xEE);  // a reused buffer: what it held before is gone
    BuildFrame(opcode, bytes, text, Utf8Length(text), frame);
    return std::string(frame.begin(), frame.end());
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

}  // namespace
