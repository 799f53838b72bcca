/*
 * Turns pairs of hexadecimal characters into bytes without ever failing, so a caller that needs
 * strict input must check the text itself and provide room for length / 2 bytes.
 */
#include "websocket_server/hex_text.h"

#include <cstddef>

namespace nerlo {
namespace {

uint8_t HexDigitValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return static_cast<uint8_t>(c - u'0');
    if (c >= u'A' && c <= u'F') return static_cast<uint8_t>(c - u'A' + 10);
    if (c >= u'a' && c <= u'f') return static_cast<uint8_t>(c - u'a' + 10);
    return 0;
}

}  // namespace

int32_t HexTextToBytes(uint8_t* out, const char16_t* text, int32_t length) {
    if (length < 2) return 0;
    const int32_t count = length / 2;
    for (int32_t i = 0; i < count; ++i) {
        const char16_t* pair = text + 2 * static_cast<std::ptrdiff_t>(i);
        // "4f" gives 0x4F, and "G1" gives 0x01.
        out[i] = static_cast<uint8_t>((HexDigitValue(pair[0]) << 4) | HexDigitValue(pair[1]));
    }
    return count;
}

}  // namespace nerlo
