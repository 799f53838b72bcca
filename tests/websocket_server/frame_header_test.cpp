// The frame header decoder on its own: every length form with and without a
// mask, each prefix of a header ("need more" with the size known so far), and
// the bytes after a header left unread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/client_frames.h"
#include "websocket_server/frame_header.h"

namespace {

using namespace nerlo;
using nerlo::test::ClientFrame;
using nerlo::test::LengthForm;

std::vector<uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

TEST(FrameHeader, LengthFormsMasksAndPrefixes) {
    struct Case {
        const char* name;
        std::vector<uint8_t> header;
        int32_t size;
        FrameHeaderForm form;
        bool fin;
        uint32_t opcode;
        uint64_t length;
    };
    const std::vector<uint8_t> key = {0x37, 0xFA, 0x21, 0x3D};
    auto with = [](std::vector<uint8_t> bytes, const std::vector<uint8_t>& more) {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return bytes;
    };
    const Case cases[] = {
        {"short, unmasked", {0x81, 0x05}, 2, FrameHeaderForm::Short, true, 0x1, 5},
        {"short, masked", with({0x81, 0x85}, key), 6, FrameHeaderForm::Short, true, 0x1, 5},
        {"empty continuation, no FIN", {0x00, 0x00}, 2, FrameHeaderForm::Short, false, 0x0, 0},
        {"125", {0x89, 0x7D}, 2, FrameHeaderForm::Short, true, 0x9, 125},
        {"16-bit, unmasked", {0x82, 0x7E, 0x01, 0x2C}, 4, FrameHeaderForm::Length16, true, 0x2, 300},
        {"16-bit, masked", with({0x81, 0xFE, 0xFF, 0xFF}, key), 8, FrameHeaderForm::Length16, true, 0x1, 65535},
        {"64-bit, unmasked", {0x81, 0x7F, 0, 0, 0, 0, 0, 1, 0, 0}, 10, FrameHeaderForm::Length64, true, 0x1, 65536},
        {"64-bit, masked, 2^31 - 1", with({0x81, 0xFF, 0, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF}, key), 14,
         FrameHeaderForm::Length64, true, 0x1, 0x7FFFFFFF},
        {"64-bit, high bytes set",
         {0x88, 0x7F, 0, 0, 0, 1, 0, 0, 0, 5},
         10,
         FrameHeaderForm::Length64,
         true,
         0x8,
         0x100000005ull},
        {"RSV bits are no part of the opcode", {0xF1, 0x00}, 2, FrameHeaderForm::Short, true, 0x1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.header.size(), static_cast<size_t>(c.size));
        for (size_t held = 0; held < c.header.size(); ++held) {
            const HeaderDecoding part = DecodeFrameHeader({c.header.data(), held});
            EXPECT_FALSE(part.header) << held;
            EXPECT_EQ(part.headerSize, held < 2 ? 2 : c.size) << held;
        }
        // Bytes of the payload after the header change nothing.
        const std::vector<uint8_t> more = with(c.header, {0xAA, 0xBB, 0xCC});
        const HeaderDecoding whole = DecodeFrameHeader(more);
        ASSERT_TRUE(whole.header);
        EXPECT_EQ(whole.headerSize, c.size);
        EXPECT_EQ(whole.form, c.form);
        EXPECT_EQ(whole.header->fin, c.fin);
        EXPECT_EQ(whole.header->opcode, c.opcode);
        EXPECT_EQ(whole.header->payloadLength, c.length);
        EXPECT_EQ(whole.mask, c.header[1] >> 7);
        EXPECT_EQ(whole.lengthCode, c.header[1] & 0x7Fu);
        EXPECT_EQ(whole.header->masked, whole.mask == 1);
        const std::array<uint8_t, 4> expectedKey =
            whole.header->masked ? std::array<uint8_t, 4>{0x37, 0xFA, 0x21, 0x3D} : std::array<uint8_t, 4>{};
        EXPECT_EQ(whole.header->maskingKey, expectedKey);
    }
}

// The client frames of the other tests decode to what they were built from.
TEST(FrameHeader, ClientFramesOfEveryForm) {
    for (const LengthForm form : {LengthForm::Shortest, LengthForm::Force16, LengthForm::Force64}) {
        for (const size_t length : {0u, 7u, 126u, 70000u}) {
            for (const bool masked : {true, false}) {
                const std::vector<uint8_t> frame =
                    Bytes(ClientFrame(0x1, std::string(length, 'x'), true, masked, form));
                const HeaderDecoding decoding = DecodeFrameHeader(frame);
                ASSERT_TRUE(decoding.header);
                EXPECT_EQ(decoding.header->payloadLength, length);
                EXPECT_EQ(frame.size(), decoding.headerSize + length);
            }
        }
    }
}

}  // namespace
