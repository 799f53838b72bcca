#include "websocket_server/frame_writer.h"

#include <cstring>

namespace nerlo {

FrameHeaderForm HeaderFormFor(uint64_t payloadLength) {
    if (payloadLength > 65535) return FrameHeaderForm::Length64;
    if (payloadLength > 125) return FrameHeaderForm::Length16;
    return FrameHeaderForm::Short;
}

std::vector<uint8_t> BuildFrame(uint32_t opcode, std::span<const uint8_t> bytes, std::string_view utf8Text) {
    const uint64_t n = bytes.size() + utf8Text.size();
    const FrameHeaderForm form = HeaderFormFor(n);
    const size_t lengthBytes = form == FrameHeaderForm::Length64 ? 8 : form == FrameHeaderForm::Length16 ? 2 : 0;

    std::vector<uint8_t> frame(2 + lengthBytes + n);
    frame[0] = static_cast<uint8_t>(0x80 | (opcode & 0x0F));
    frame[1] = form == FrameHeaderForm::Length64   ? 127
               : form == FrameHeaderForm::Length16 ? 126
                                                   : static_cast<uint8_t>(n);
    for (size_t i = 0; i < lengthBytes; ++i) frame[2 + i] = static_cast<uint8_t>(n >> (8 * (lengthBytes - 1 - i)));
    uint8_t* payload = frame.data() + 2 + lengthBytes;
    if (!bytes.empty()) std::memcpy(payload, bytes.data(), bytes.size());
    if (!utf8Text.empty()) std::memcpy(payload + bytes.size(), utf8Text.data(), utf8Text.size());
    return frame;
}

}  // namespace nerlo
