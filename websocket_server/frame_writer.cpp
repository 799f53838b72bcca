/*
 * Lays out an outgoing frame back to front: the payload goes in at a fixed offset, and the header
 * is then placed to end where the payload starts, so no byte has to move once the length is known.
 * The returned span points into the caller's buffer and holds only until that buffer is next
 * changed.
 */
#include "websocket_server/frame_writer.h"

#include <cstring>

#include "platform/text/utf.h"

namespace nerlo {
namespace {

// The longest header: two bytes and a 64-bit length.
constexpr size_t kHeaderRoom = 10;

}  // namespace

FrameHeaderForm HeaderFormFor(uint64_t payloadLength) {
    if (payloadLength > 65535) return FrameHeaderForm::Length64;
    if (payloadLength > 125) return FrameHeaderForm::Length16;
    return FrameHeaderForm::Short;
}

BuiltFrame BuildFrame(uint32_t opcode, std::span<const uint8_t> bytes, const char16_t* text, uint64_t maxPayload,
                      std::vector<uint8_t>& frame) {
    if (frame.size() < kHeaderRoom + bytes.size()) frame.resize(kHeaderRoom + bytes.size());
    if (!bytes.empty()) std::memcpy(frame.data() + kHeaderRoom, bytes.data(), bytes.size());
    // Saturates, because adding the header room to a maxPayload near UINT64_MAX would wrap round
    // to a tiny limit.
    const uint64_t limit = maxPayload > UINT64_MAX - kHeaderRoom ? UINT64_MAX : kHeaderRoom + maxPayload;
    const PutText put = PutTerminatedUtf8(text, frame, kHeaderRoom + bytes.size(), limit);
    const uint64_t n = bytes.size() + put.length;
    if (!put.built) return {{}, n, put.length};

    const FrameHeaderForm form = HeaderFormFor(n);
    const size_t lengthBytes = form == FrameHeaderForm::Length64 ? 8 : form == FrameHeaderForm::Length16 ? 2 : 0;
    // A 5-byte payload puts the header at offset 8; a 300-byte one at offset 6, with 126, 0x01,
    // 0x2C after the first byte.
    uint8_t* header = frame.data() + kHeaderRoom - 2 - lengthBytes;
    header[0] = static_cast<uint8_t>(0x80 | (opcode & 0x0F));
    header[1] = form == FrameHeaderForm::Length64   ? 127
                : form == FrameHeaderForm::Length16 ? 126
                                                    : static_cast<uint8_t>(n);
    for (size_t i = 0; i < lengthBytes; ++i) header[2 + i] = static_cast<uint8_t>(n >> (8 * (lengthBytes - 1 - i)));
    return {{header, 2 + lengthBytes + static_cast<size_t>(n)}, n, put.length};
}

}  // namespace nerlo
