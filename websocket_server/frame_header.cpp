#include "websocket_server/frame_header.h"

namespace nerlo {
namespace {

uint64_t ReadBigEndian(std::span<const uint8_t> bytes) {
    uint64_t value = 0;
    for (const uint8_t byte : bytes) value = (value << 8) | byte;
    return value;
}

}  // namespace

HeaderDecoding DecodeFrameHeader(std::span<const uint8_t> held) {
    HeaderDecoding decoding{2, FrameHeaderForm::Short, 0, 0, std::nullopt};
    if (held.size() < 2) return decoding;
    decoding.lengthCode = held[1] & 0x7Fu;
    decoding.mask = held[1] >> 7;
    size_t lengthFieldSize = 0;
    if (decoding.lengthCode == 126) {
        decoding.form = FrameHeaderForm::Length16;
        lengthFieldSize = 2;
    } else if (decoding.lengthCode == 127) {
        decoding.form = FrameHeaderForm::Length64;
        lengthFieldSize = 8;
    }
    decoding.headerSize = static_cast<int32_t>(2 + lengthFieldSize + 4 * decoding.mask);
    if (held.size() < static_cast<size_t>(decoding.headerSize)) return decoding;

    FrameHeader header{};
    header.fin = (held[0] & 0x80u) != 0;
    header.opcode = held[0] & 0x0Fu;
    header.masked = decoding.mask == 1;
    header.payloadLength = lengthFieldSize == 0 ? decoding.lengthCode : ReadBigEndian(held.subspan(2, lengthFieldSize));
    if (header.masked) {
        for (size_t i = 0; i < header.maskingKey.size(); ++i) header.maskingKey[i] = held[2 + lengthFieldSize + i];
    }
    decoding.header = header;
    return decoding;
}

}  // namespace nerlo
