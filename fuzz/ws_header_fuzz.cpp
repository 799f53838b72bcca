// The frame header decoder on arbitrary bytes. Whatever they are, the size it
// names is one of the six header sizes and follows from byte 1 alone; it gives
// fields exactly when that many bytes are held, the same fields from the
// header's own bytes as from any longer input; and the fields, written back in
// the header's length form, give the input's header bytes again (RSV bits aside).
#include <cstdlib>
#include <vector>

#include "websocket_server/frame_header.h"

namespace {

using nerlo::FrameHeaderForm;

std::vector<uint8_t> Encode(const nerlo::HeaderDecoding& decoding) {
    const nerlo::FrameHeader& h = *decoding.header;
    std::vector<uint8_t> bytes = {static_cast<uint8_t>((h.fin ? 0x80 : 0) | h.opcode),
                                  static_cast<uint8_t>((h.masked ? 0x80 : 0) | decoding.lengthCode)};
    const int lengthBytes = decoding.form == FrameHeaderForm::Length16   ? 2
                            : decoding.form == FrameHeaderForm::Length64 ? 8
                                                                         : 0;
    for (int i = lengthBytes - 1; i >= 0; --i) bytes.push_back(static_cast<uint8_t>(h.payloadLength >> (8 * i)));
    if (h.masked) bytes.insert(bytes.end(), h.maskingKey.begin(), h.maskingKey.end());
    return bytes;
}

bool SameFields(const nerlo::FrameHeader& a, const nerlo::FrameHeader& b) {
    return a.fin == b.fin && a.opcode == b.opcode && a.masked == b.masked && a.payloadLength == b.payloadLength &&
           a.maskingKey == b.maskingKey;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const nerlo::HeaderDecoding decoding = nerlo::DecodeFrameHeader({data, size});
    const auto headerSize = static_cast<size_t>(decoding.headerSize);
    size_t expected = 2;
    if (size >= 2) {
        const uint32_t code = data[1] & 0x7Fu;
        expected += (code == 126 ? 2 : code == 127 ? 8 : 0) + 4 * (data[1] >> 7);
    }
    if (headerSize != expected) std::abort();
    if (decoding.header.has_value() != (size >= headerSize)) std::abort();
    if (!decoding.header) return 0;

    const nerlo::HeaderDecoding own = nerlo::DecodeFrameHeader({data, headerSize});
    if (!own.header || !SameFields(*own.header, *decoding.header)) std::abort();
    if (decoding.form == FrameHeaderForm::Short && decoding.header->payloadLength > 125) std::abort();
    if (decoding.form == FrameHeaderForm::Length16 && decoding.header->payloadLength > 0xFFFF) std::abort();
    std::vector<uint8_t> input(data, data + headerSize);
    input[0] &= 0x8F;  // the RSV bits are not decoded
    if (Encode(decoding) != input) std::abort();
    return 0;
}
