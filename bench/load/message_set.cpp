/*
 * The constructor does all the work: it fills one text pattern, builds one header for the given
 * size, then lays out a header and payload slot for each variant. Wire and Payload only index into
 * these two buffers by the same variant number, so slot v must hold the text that starts at
 * pattern offset v.
 */
#include "bench/load/message_set.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "bench/common/wire.h"

namespace nerlo::bench {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kCycle = sizeof kAlphabet - 1;
// Prebuilt frames take at most about this much memory, and there are never fewer than two variants.
constexpr size_t kWireBudget = 32u << 20;

}  // namespace

// size must not be zero, as it divides the budget. 1 MiB messages get 32 variants; 64-byte ones
// would get 524288 and are cut to 61, below the cycle of 62, so every variant starts at a
// different character.
MessageSet::MessageSet(Protocol protocol, size_t size, int width)
    : size_(size), variants_(std::clamp<size_t>(kWireBudget / size, 2, kCycle - 1)) {
    pattern_.resize(size + variants_);
    for (size_t i = 0; i < pattern_.size(); ++i) pattern_[i] = static_cast<uint8_t>(kAlphabet[i % kCycle]);

    uint8_t header[kMaxFrameHeader];
    size_t headerLength = 0;
    if (protocol == Protocol::kTcp) {
        headerLength = static_cast<size_t>(width);
        if (!WriteLengthField(reinterpret_cast<char*>(header), headerLength, size))
            throw std::invalid_argument("the message size needs more digits than --width gives");
    } else {
        const uint8_t anyKey[4] = {};
        headerLength = WriteTextFrameHeader(header, size, anyKey);
    }
    wireLength_ = headerLength + size;
    wire_.resize(wireLength_ * variants_);
    for (size_t v = 0; v < variants_; ++v) {
        uint8_t* out = wire_.data() + v * wireLength_;
        std::memcpy(out, header, headerLength);
        if (protocol == Protocol::kTcp) {
            std::memcpy(out + headerLength, pattern_.data() + v, size);
        } else {
            // A different key per variant; never all zero, so the server really unmasks.
            const uint8_t key[4] = {static_cast<uint8_t>(0x5A + v), static_cast<uint8_t>(0xC3 ^ (v * 7)),
                                    static_cast<uint8_t>(0x81 + v * 13), static_cast<uint8_t>(0x3C | 1)};
            // The mask key is the last four bytes of a client frame header, so each variant
            // replaces the one in the shared header.
            std::memcpy(out + headerLength - 4, key, 4);
            ApplyMask(pattern_.data() + v, out + headerLength, size, key, 0);
        }
    }
}

}  // namespace nerlo::bench
