// Decoding of one WebSocket frame header from the bytes held so far, without a
// socket or a log: the frame reader's driver receives the bytes, writes the log
// lines and keeps the state; tests and the fuzzer call the decoder directly.
//
//   const HeaderDecoding d = DecodeFrameHeader({bytes, held});
//   if (!d.header) { /* receive up to d.headerSize bytes, then decode again */ }
//
// Byte 1 decides the size: 2 bytes, plus 2 (length code 126) or 8 (code 127)
// bytes of extended length, plus 4 bytes of masking key when MASK is set. Of a
// 64-bit length all eight bytes are read; the reader refuses one whose high
// four bytes are not zero. Bytes past the header size are never looked at.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "websocket_server/frame_writer.h"

namespace nerlo {

struct FrameHeader {
    bool fin;
    uint32_t opcode;  // low 4 bits of byte 0
    bool masked;
    uint64_t payloadLength;
    std::array<uint8_t, 4> maskingKey;  // zero when not masked
};

struct HeaderDecoding {
    // The header's size as far as the bytes tell: 2 until byte 1 is held, then
    // 2, 4, 6, 8, 10 or 14.
    int32_t headerSize;
    // The length form of byte 1 (Short until byte 1 is held).
    FrameHeaderForm form;
    // 7-bit length code and MASK bit of byte 1 (0 until it is held).
    uint32_t lengthCode;
    uint32_t mask;
    // The fields, once at least headerSize bytes are held; absent means "need more".
    std::optional<FrameHeader> header;
};

HeaderDecoding DecodeFrameHeader(std::span<const uint8_t> held);

}  // namespace nerlo
