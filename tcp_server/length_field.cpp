/*
 * Converts between the decimal text of a length field and the number of data bytes it stands for.
 * On receipt, ReadLengthValue parses the text and DataLengthFromValue takes off the field's own
 * width if it is counted; for a send, LengthValueForData and ComposeLengthField do the reverse.
 * The functions keep no state.
 */
#include "tcp_server/length_field.h"

#include <limits>

namespace nerlo {
namespace {

bool IsSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

int32_t ReadLengthValue(std::string_view field) {
    size_t pos = 0;
    while (pos < field.size() && IsSpace(field[pos])) ++pos;
    bool negative = false;
    if (pos < field.size() && (field[pos] == '+' || field[pos] == '-')) {
        negative = field[pos] == '-';
        ++pos;
    }
    // Accumulated as a magnitude; once it passes the bound it stays saturated.
    constexpr int64_t kMaxMagnitude = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    int64_t magnitude = 0;
    for (; pos < field.size() && IsDigit(field[pos]); ++pos) {
        // Testing before multiplying keeps the 64-bit value from overflowing: 99999999999 stops at
        // 9999999999 after ten digits, and further digits are only skipped.
        if (magnitude <= kMaxMagnitude) magnitude = magnitude * 10 + (field[pos] - '0');
    }
    if (negative) {
        // -2147483648 meets the bound exactly and is returned as the minimum.
        return magnitude >= kMaxMagnitude ? std::numeric_limits<int32_t>::min() : static_cast<int32_t>(-magnitude);
    }
    return magnitude >= kMaxMagnitude ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(magnitude);
}

int64_t DataLengthFromValue(int32_t value, int32_t nLengthFieldLength, int32_t nLenIncFlag) {
    int64_t length = value;
    // With width 4, "0015" announces 11 data bytes when the flag is 1, otherwise 15.
    if (nLenIncFlag == 1) length -= nLengthFieldLength;
    return length;
}

uint64_t LengthValueForData(uint64_t nLength, int32_t nLengthFieldLength, int32_t nLenIncFlag) {
    return nLenIncFlag == 1 ? nLength + static_cast<uint64_t>(nLengthFieldLength) : nLength;
}

std::optional<std::string> ComposeLengthField(uint64_t value, int32_t nLengthFieldLength) {
    if (nLengthFieldLength <= 0) return std::nullopt;
    std::string digits = std::to_string(value);
    auto width = static_cast<size_t>(nLengthFieldLength);
    if (digits.size() > width) return std::nullopt;
    // With width 4, 15 becomes "0015", while 12345 was refused above.
    return std::string(width - digits.size(), '0') + digits;
}

}  // namespace nerlo
