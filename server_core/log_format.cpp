/*
 * Expands a format into UTF-16 text in one left-to-right pass. Literal runs are copied whole,
 * while a conversion is parsed into a FieldFormat, paired with the next unused argument and
 * appended by AppendInteger or AppendPadded straight onto the caller's string. FormatLogText runs
 * the same pass on an empty string. Nothing is kept between calls, so calls on different output
 * strings don't affect each other.
 */
#include "server_core/log_format.h"

#include <algorithm>

namespace nerlo {
namespace {

// hasPrecision is kept apart from precision because "%.0s" writes no text, while "%s" writes all
// of it.
struct FieldFormat {
    bool leftAlign = false;
    bool zeroPad = false;
    size_t width = 0;
    bool hasPrecision = false;
    size_t precision = 0;
    bool wide64 = false;
};

// Leaves i on the first non-digit and gives 0 when there is no digit. The value sticks at 4096, so
// a long digit run is still consumed whole but can neither overflow nor ask for huge padding.
size_t ReadNumber(std::u16string_view format, size_t& i) {
    size_t value = 0;
    while (i < format.size() && format[i] >= u'0' && format[i] <= u'9') {
        value = std::min<size_t>(value * 10 + (format[i] - u'0'), 4096);
        ++i;
    }
    return value;
}

void AppendInteger(std::u16string& out, const FieldFormat& field, char16_t conversion, const LogArg& arg) {
    uint64_t bits = arg.bits();
    bool negative = false;
    uint64_t magnitude;
    if (conversion == u'd' || conversion == u'i') {
        // Without a 64-bit modifier only the low 32 bits count, so 4294967295 prints as -1 with
        // %d.
        int64_t value = field.wide64 ? static_cast<int64_t>(bits) : static_cast<int32_t>(static_cast<uint32_t>(bits));
        negative = value < 0;
        // Negating in unsigned arithmetic keeps the smallest int64_t value defined, since its
        // magnitude doesn't fit the signed type.
        magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    } else {
        magnitude = field.wide64 ? bits : static_cast<uint32_t>(bits);
    }
    const unsigned base = (conversion == u'x' || conversion == u'X') ? 16 : 10;
    const char* digitSet = conversion == u'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    // Digits are made backwards into a local array: no allocation per number.
    char16_t digits[64];
    size_t count = 0;
    // The body runs at least once, so the value 0 still gives one digit.
    do {
        digits[sizeof digits / sizeof digits[0] - 1 - count++] = static_cast<char16_t>(digitSet[magnitude % base]);
        magnitude /= base;
    } while (magnitude != 0);
    const size_t zeros = field.hasPrecision && count < field.precision ? field.precision - count : 0;
    const size_t length = (negative ? 1 : 0) + zeros + count;
    const size_t fill = length < field.width ? field.width - length : 0;
    // A precision or left alignment overrides the '0' flag. For -42, "%08d" gives "-0000042", with
    // the sign ahead of the zeros, and "%8.3d" gives four spaces and "-042".
    const bool zeroFill = fill > 0 && !field.leftAlign && field.zeroPad && !field.hasPrecision;
    if (fill > 0 && !field.leftAlign && !zeroFill) out.append(fill, u' ');
    if (negative) out.push_back(u'-');
    if (zeroFill) out.append(fill, u'0');
    out.append(zeros, u'0');
    out.append(digits + sizeof digits / sizeof digits[0] - count, count);
    if (fill > 0 && field.leftAlign) out.append(fill, u' ');
}

void AppendPadded(std::u16string& out, const FieldFormat& field, std::u16string_view text) {
    const size_t fill = text.size() < field.width ? field.width - text.size() : 0;
    if (!field.leftAlign) out.append(fill, field.zeroPad ? u'0' : u' ');
    out += text;
    if (field.leftAlign) out.append(fill, u' ');
}

}  // namespace

std::u16string FormatLogText(std::u16string_view format, std::span<const LogArg> args, size_t capacity) {
    std::u16string out;
    AppendLogText(out, format, args, capacity);
    return out;
}

void AppendLogText(std::u16string& out, std::u16string_view format, std::span<const LogArg> args, size_t capacity) {
    // The capacity counts only from here, so a prefix already in out, such as the one
    // WriteFormatted puts there, is neither counted nor cut.
    const size_t start = out.size();
    size_t next = 0;
    for (size_t i = 0; i < format.size();) {
        if (format[i] != u'%') {
            // The literal run up to the next conversion, in one append.
            const size_t end = std::min(format.find(u'%', i), format.size());
            out.append(format.substr(i, end - i));
            i = end;
            continue;
        }
        ++i;
        if (i < format.size() && format[i] == u'%') {
            out.push_back(u'%');
            ++i;
            continue;
        }
        FieldFormat field;
        for (; i < format.size(); ++i) {
            if (format[i] == u'-') {
                field.leftAlign = true;
            } else if (format[i] == u'0') {
                field.zeroPad = true;
            } else if (format[i] != u' ' && format[i] != u'+' && format[i] != u'#') {
                break;
            }
        }
        field.width = ReadNumber(format, i);
        if (i < format.size() && format[i] == u'.') {
            ++i;
            field.hasPrecision = true;
            field.precision = ReadNumber(format, i);
        }
        if (format.substr(i, 3) == u"I64") {
            field.wide64 = true;
            i += 3;
        } else if (format.substr(i, 2) == u"ll") {
            field.wide64 = true;
            i += 2;
        } else if (i < format.size() && (format[i] == u'l' || format[i] == u'h')) {
            ++i;
        }
        if (i >= format.size()) break;
        char16_t conversion = format[i++];
        // A conversion uses up its argument even if the kind doesn't fit or the letter is unknown,
        // which keeps later conversions paired with their own arguments.
        const LogArg* arg = next < args.size() ? &args[next++] : nullptr;
        if (!arg) continue;
        bool integer = arg->kind() != LogArg::Kind::Text;
        switch (conversion) {
            case u'd':
            case u'i':
            case u'u':
            case u'x':
            case u'X':
                if (integer) AppendInteger(out, field, conversion, *arg);
                break;
            case u'c':
                if (integer) {
                    const char16_t unit = static_cast<char16_t>(arg->bits());
                    AppendPadded(out, field, std::u16string_view(&unit, 1));
                }
                break;
            case u's':
            case u'S':
                if (!integer) {
                    std::u16string_view text = arg->text();
                    // Precision counts UTF-16 units, and a shorter text is left whole.
                    if (field.hasPrecision) text = text.substr(0, field.precision);
                    AppendPadded(out, field, text);
                }
                break;
            default:
                break;
        }
        // Stops early once the room is used up; the exact cut follows below.
        if (out.size() - start >= capacity) break;
    }
    // Capacity 0 is handled apart because 0 - 1 would wrap to a huge size. With 2048, at most 2047
    // added units stay.
    const size_t room = capacity == 0 ? 0 : capacity - 1;
    if (out.size() - start > room) out.resize(start + room);
}

}  // namespace nerlo
