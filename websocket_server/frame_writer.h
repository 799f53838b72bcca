// Frames as this server sends them: one unfragmented frame with FIN set, not
// masked, the payload (raw bytes, then UTF-8 text) right after the header.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace nerlo {

enum class FrameHeaderForm {
    Short,     // 0-125: the length in byte 1, 2-byte header
    Length16,  // 126-65535: code 126 and a 16-bit length, 4-byte header
    Length64,  // 65536 and more: code 127 and a 64-bit length, 10-byte header
};

FrameHeaderForm HeaderFormFor(uint64_t payloadLength);

struct BuiltFrame {
    std::span<const uint8_t> frame;  // header and payload; empty when the payload passed maxPayload
    uint64_t payloadLength;          // bytes plus the text's UTF-8 length (counted on past maxPayload)
    uint64_t textUtf8Length;
};

// Builds the frame in frame, a reused buffer that grows as needed and is never
// cut, so it settles at the largest frame sent. The text (NUL-terminated, may be
// null) is encoded in the same pass that finds its end: the payload goes in at
// the room of the longest header and the header right before it once the length
// is known. A payload longer than maxPayload is only counted, not built.
BuiltFrame BuildFrame(uint32_t opcode, std::span<const uint8_t> bytes, const char16_t* text, uint64_t maxPayload,
                      std::vector<uint8_t>& frame);

}  // namespace nerlo
