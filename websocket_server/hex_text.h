// HexTextToBytes: hexadecimal text back to bytes, two characters per byte.
#pragma once

#include <cstdint>

namespace nerlo {

// Writes length / 2 bytes to out (the first character of a pair is the high half)
// and returns that count. 0-9, A-F and a-f are read; any other character counts
// as 0 in its half; an odd last character is ignored.
int32_t HexTextToBytes(uint8_t* out, const char16_t* text, int32_t length);

}  // namespace nerlo
