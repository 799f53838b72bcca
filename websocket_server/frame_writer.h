// Frames as this server sends them: one unfragmented frame with FIN set, not
// masked, the payload (raw bytes, then UTF-8 text) right after the header.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace nerlo {

enum class FrameHeaderForm {
    Short,     // 0-125: the length in byte 1, 2-byte header
    Length16,  // 126-65535: code 126 and a 16-bit length, 4-byte header
    Length64,  // 65536 and more: code 127 and a 64-bit length, 10-byte header
};

FrameHeaderForm HeaderFormFor(uint64_t payloadLength);

// The whole frame in frame (its capacity is reused): header, bytes, then text
// encoded as UTF-8 straight into place; textUtf8Length is Utf8Length(text).
void BuildFrame(uint32_t opcode, std::span<const uint8_t> bytes, std::u16string_view text, size_t textUtf8Length,
                std::vector<uint8_t>& frame);

}  // namespace nerlo
