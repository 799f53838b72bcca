// The fixed-width decimal length field in front of every message: reading it
// from the wire, turning it into a data length, composing it for a send.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nerlo {

// The field read as the C library's text-to-integer conversion reads it: leading
// white space, one optional sign, then digits up to the first non-digit; no digits
// give 0 and a value beyond the 32-bit range saturates at the nearest bound.
int32_t ReadLengthValue(std::string_view field);

// The data length a length value announces, in 64 bits so that subtracting the
// field width (nLenIncFlag 1) cannot wrap; a result not above 0 is a protocol violation.
int64_t DataLengthFromValue(int32_t value, int32_t nLengthFieldLength, int32_t nLenIncFlag);

// The length value for nLength data bytes: nLength, plus the width when nLenIncFlag is 1.
uint64_t LengthValueForData(uint64_t nLength, int32_t nLengthFieldLength, int32_t nLenIncFlag);

// value as exactly nLengthFieldLength decimal digits, left-padded with '0'; nothing
// when the value needs more digits than the width (a shortened field would
// desynchronise the peer's stream). Any width from 1 up is composed.
std::optional<std::string> ComposeLengthField(uint64_t value, int32_t nLengthFieldLength);

}  // namespace nerlo
