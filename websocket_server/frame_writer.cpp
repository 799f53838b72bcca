#include "websocket_server/frame_writer.h"

#include <cstring>

#include "platform/text/utf.h"

namespace nerlo {

FrameHeaderForm HeaderFormFor(uint64_t payloadLength) {
    if (payloadLength > 65535) return FrameHeaderForm::Length64;
    if (payloadLength > 125) return FrameHeaderForm::Length16;
    return FrameHeaderForm::Short;
}

void BuildFrame(uint32_t opcode, std::span<const uint8_t> bytes, std::u16string_view text, size_t textUtf8Length,
                std::vector<uint8_t>& frame) {
    const uint64_t n = bytes.size() + textUtf8Length;
    const FrameHeaderForm form = HeaderFormFor(n);
    const size_t lengthBytes = form == FrameHeaderForm::Length64 ? 8 : form == FrameHeaderForm::Length16 ? 2 : 0;

    frame.resize(2 + lengthBytes + n);
    frame[0] = static_cast<uint8_t>(0x80 | (opcode & 0x0F));
    frame[1] = form == FrameHeaderForm::Length64   ? 127
               : form == FrameHeaderForm::Length16 ? 126
                                                   : static_cast<uint8_t>(n);
    for (size_t i = 0; i < lengthBytes; ++i) frame[2 + i] = static_cast<uint8_t>(n >> (8 * (lengthBytes - 1 - i)));
    uint8_t* payload = frame.data() + 2 + lengthBytes;
    if (!bytes.empty()) std::memcpy(payload, bytes.data(), bytes.size());
    EncodeUtf8(text, reinterpret_cast<char*>(payload + bytes.size()));
}

}  // namespace nerlo
