/*
 * Hashes a message that may arrive in pieces of any size. Update gathers bytes in a 64-byte
 * pending block and has Compress fold each full block into the five chain words. Final pads what
 * is left, writes the chain as text and resets, so one object can hash one message after another.
 * Between calls pendingLength_ stays below 64, which Final needs to place its padding byte.
 */
#include "websocket_server/sha1.h"

#include <bit>
#include <cstring>

namespace nerlo {
namespace {

uint32_t ReadBigEndian32(const uint8_t* bytes) {
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
}

}  // namespace

void CSha1::Reset() {
    chain_ = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    pendingLength_ = 0;
    blockCount_ = 0;
}

void CSha1::Compress(const uint8_t* block) {
    std::array<uint32_t, 80> w{};
    for (size_t t = 0; t < 16; ++t) w[t] = ReadBigEndian32(block + 4 * t);
    // The 16 message words are stretched to 80, each new word mixing four earlier ones, so the
    // order of this loop matters.
    for (size_t t = 16; t < 80; ++t) w[t] = std::rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

    uint32_t a = chain_[0];
    uint32_t b = chain_[1];
    uint32_t c = chain_[2];
    uint32_t d = chain_[3];
    uint32_t e = chain_[4];
    for (size_t t = 0; t < 80; ++t) {
        uint32_t f = 0;
        uint32_t k = 0;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        const uint32_t temp = std::rotl(a, 5) + f + e + k + w[t];
        e = d;
        d = c;
        c = std::rotl(b, 30);
        b = a;
        a = temp;
    }
    chain_[0] += a;
    chain_[1] += b;
    chain_[2] += c;
    chain_[3] += d;
    chain_[4] += e;
    ++blockCount_;
}

void CSha1::Update(std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        const size_t take = std::min(bytes.size(), pending_.size() - pendingLength_);
        std::memcpy(pending_.data() + pendingLength_, bytes.data(), take);
        pendingLength_ += take;
        bytes = bytes.subspan(take);
        // Emptying a full block at once keeps room for the next copy; otherwise take would be 0
        // and the loop would never end.
        if (pendingLength_ == pending_.size()) {
            Compress(pending_.data());
            pendingLength_ = 0;
        }
    }
}

std::string CSha1::Final() {
    // Taken before the padding is compressed, because Compress raises blockCount_. For "abc" it is
    // (0 * 64 + 3) * 8 = 24 bits.
    const uint64_t bitLength = (blockCount_ * 64 + pendingLength_) * 8;
    std::array<uint8_t, 128> tail{};
    std::memcpy(tail.data(), pending_.data(), pendingLength_);
    tail[pendingLength_] = 0x80;
    // The length takes the last 8 bytes; 56 or more pending bytes need a second block.
    const size_t tailLength = pendingLength_ < 56 ? 64 : 128;
    // Stores the length with its highest byte first: i = 0 puts the lowest byte at the very end.
    for (size_t i = 0; i < 8; ++i) tail[tailLength - 1 - i] = static_cast<uint8_t>(bitLength >> (8 * i));
    Compress(tail.data());
    if (tailLength == 128) Compress(tail.data() + 64);

    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(40);
    for (uint32_t word : chain_) {
        for (int shift = 28; shift >= 0; shift -= 4) text.push_back(kDigits[(word >> shift) & 0xF]);
    }
    Reset();
    return text;
}

}  // namespace nerlo
