/*
 * Spells a Guid as 32 uppercase hex digits, field by field, without separators.
 */
#include "server_core/data_key.h"

namespace nerlo {
namespace {

// Highest digit first, zero-padded: 0x1F with 4 digits shifts by 12, 8, 4 and 0 and gives 001F.
void AppendHex(std::u16string& out, uint64_t value, int digits) {
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kDigits[(value >> shift) & 0xF]);
}

}  // namespace

std::u16string FormatDataKey(const Guid& guid) {
    std::u16string key;
    key.reserve(32);
    AppendHex(key, guid.data1, 8);
    AppendHex(key, guid.data2, 4);
    AppendHex(key, guid.data3, 4);
    for (uint8_t byte : guid.data4) AppendHex(key, byte, 2);
    return key;
}

}  // namespace nerlo
