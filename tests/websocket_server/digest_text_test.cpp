// SHA-1, hex text, Base64 and the accept value against published vectors.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "websocket_server/accept_value.h"
#include "websocket_server/base64.h"
#include "websocket_server/hex_text.h"
#include "websocket_server/sha1.h"

namespace {

using namespace nerlo;

// Checks the digest and text helpers bottom up, since the accept value is built from the others: a
// message is hashed to hex text, the hex becomes 20 raw bytes, and Base64 turns those into the
// header value. The early tests pin each helper to known results, and the last one chains them by
// hand to compare with the single call. The tests share no state; each hash uses its own
// calculator or one that Final has just reset.
std::string Sha1Of(const std::string& message) {
    CSha1 sha1;
    sha1.Update({reinterpret_cast<const uint8_t*>(message.data()), message.size()});
    return sha1.Final();
}

struct DigestCase {
    std::string message;
    std::string digest;
};

TEST(CSha1, PublishedVectorsAndPaddingBoundaries) {
    // Lengths 55 to 65 surround the 64-byte block. Padding takes a marker byte and an 8-byte
    // length, so 55 bytes still fit one block (55 + 1 + 8 = 64), while 56 push the length into a
    // second.
    const DigestCase cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
         "mnopqrstnopqrstu",
         "a49b2446a02c645bf419f995b67091253a04a259"},
        {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
        {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
        {std::string(63, 'a'), "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
        {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
        {std::string(65, 'a'), "11655326c708d70319be2610e8a57d9a5b959d3b"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const DigestCase& c : cases) EXPECT_EQ(Sha1Of(c.message), c.digest) << c.message.size();
}

TEST(CSha1, PiecewiseUpdatesMatchOneUpdateAndFinalResets) {
    const std::string message = "The quick brown fox jumps over the lazy dog, then once more over the lazy cat";
    const std::string whole = Sha1Of(message);
    // The message is 77 bytes, longer than a block, so the pieces reach the block boundary at
    // differing offsets; the last round is a single update.
    for (size_t piece = 1; piece <= message.size(); ++piece) {
        CSha1 sha1;
        for (size_t at = 0; at < message.size(); at += piece) {
            // The last piece may be short: with piece 50 the updates carry 50 and then 27 bytes.
            const size_t n = std::min(piece, message.size() - at);
            sha1.Update({reinterpret_cast<const uint8_t*>(message.data() + at), n});
        }
        EXPECT_EQ(sha1.Final(), whole) << piece;
        // The first Final reset the calculator: the next result is the empty message's.
        EXPECT_EQ(sha1.Final(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    }
}

TEST(HexTextToBytes, CaseOddLengthAndForeignCharacters) {
    std::array<uint8_t, 32> out{};
    EXPECT_EQ(HexTextToBytes(out.data(), u"00ff7Fa0", 8), 4);
    EXPECT_EQ(out[0], 0x00);
    EXPECT_EQ(out[1], 0xFF);
    EXPECT_EQ(out[2], 0x7F);
    EXPECT_EQ(out[3], 0xA0);

    // Of 41 characters, 40 form 20 pairs and the unpaired X is dropped; the last pair is "01".
    const std::u16string text41 = u"0123456789ABCDEFabcdef0123456789abcdef01X";
    EXPECT_EQ(HexTextToBytes(out.data(), text41.c_str(), 41), 20);
    EXPECT_EQ(out[19], 0x01);

    EXPECT_EQ(HexTextToBytes(out.data(), u"zG1g", 4), 2);  // foreign characters count as 0
    // The previous call left 0x01 here, so a zero proves that the pair "zG" was written, not
    // skipped.
    EXPECT_EQ(out[0], 0x00);
    EXPECT_EQ(out[1], 0x10);
    EXPECT_EQ(HexTextToBytes(out.data(), u"A", 1), 0);
    EXPECT_EQ(HexTextToBytes(out.data(), u"", 0), 0);
}

TEST(Base64Encode, Rfc4648Vectors) {
    // One leftover byte gives two padding signs, two give one. The last input states its length
    // because it contains a zero byte.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xFF\xFE\xFD\x00\x3F", 5), "//79AD8="},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(Base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size())),
                  text);
    }
}

TEST(AcceptValue, SampleKeyAndEmptyKey) {
    EXPECT_EQ(AcceptValueForKey(u"dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    // No key: the digest of the GUID alone.
    const std::string guidAlone = AcceptValueForKey(u"");
    // 20 digest bytes encode to 28 characters: 18 bytes give 24, and the remaining two give three
    // plus one padding sign.
    EXPECT_EQ(guidAlone.size(), 28u);
    CSha1 sha1;
    const std::string guid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    sha1.Update({reinterpret_cast<const uint8_t*>(guid.data()), guid.size()});
    const std::string hex = sha1.Final();
    std::array<uint8_t, 20> digest{};
    // HexTextToBytes reads UTF-16, and hex digits are ASCII, so widening each char keeps its
    // value.
    const std::u16string wide(hex.begin(), hex.end());
    HexTextToBytes(digest.data(), wide.c_str(), 40);
    EXPECT_EQ(guidAlone, Base64Encode(digest.data(), 20));
    EXPECT_EQ(guidAlone.back(), '=');
}

}  // namespace
