#include "server_core/log_format.h"

#include <algorithm>

namespace nerlo {
namespace {

struct FieldFormat {
    bool leftAlign = false;
    bool zeroPad = false;
    size_t width = 0;
    bool hasPrecision = false;
    size_t precision = 0;
    bool wide64 = false;
};

size_t ReadNumber(std::u16string_view format, size_t& i) {
    size_t value = 0;
    while (i < format.size() && format[i] >= u'0' && format[i] <= u'9') {
        value = std::min<size_t>(value * 10 + (format[i] - u'0'), 4096);
        ++i;
    }
    return value;
}

std::u16string Digits(uint64_t value, unsigned base, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::u16string text;
    do {
        text.push_back(static_cast<char16_t>(digits[value % base]));
        value /= base;
    } while (value != 0);
    std::reverse(text.begin(), text.end());
    return text;
}

std::u16string FormatInteger(const FieldFormat& field, char16_t conversion, const LogArg& arg) {
    uint64_t bits = arg.bits();
    bool negative = false;
    uint64_t magnitude;
    if (conversion == u'd' || conversion == u'i') {
        int64_t value = field.wide64 ? static_cast<int64_t>(bits) : static_cast<int32_t>(static_cast<uint32_t>(bits));
        negative = value < 0;
        magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    } else {
        magnitude = field.wide64 ? bits : static_cast<uint32_t>(bits);
    }
    unsigned base = (conversion == u'x' || conversion == u'X') ? 16 : 10;
    std::u16string digits = Digits(magnitude, base, conversion == u'X');
    if (field.hasPrecision && digits.size() < field.precision) digits.insert(0, field.precision - digits.size(), u'0');
    std::u16string sign = negative ? u"-" : u"";
    size_t length = sign.size() + digits.size();
    if (length >= field.width) return sign + digits;
    size_t fill = field.width - length;
    if (field.leftAlign) return sign + digits + std::u16string(fill, u' ');
    if (field.zeroPad && !field.hasPrecision) return sign + std::u16string(fill, u'0') + digits;
    return std::u16string(fill, u' ') + sign + digits;
}

std::u16string Pad(const FieldFormat& field, std::u16string_view text) {
    std::u16string out(text);
    if (out.size() < field.width) {
        size_t fill = field.width - out.size();
        if (field.leftAlign) {
            out.append(fill, u' ');
        } else {
            out.insert(0, fill, field.zeroPad ? u'0' : u' ');
        }
    }
    return out;
}

}  // namespace

std::u16string FormatLogText(std::u16string_view format, std::span<const LogArg> args, size_t capacity) {
    std::u16string out;
    size_t next = 0;
    for (size_t i = 0; i < format.size();) {
        if (format[i] != u'%') {
            out.push_back(format[i++]);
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
        const LogArg* arg = next < args.size() ? &args[next++] : nullptr;
        if (!arg) continue;
        bool integer = arg->kind() != LogArg::Kind::Text;
        switch (conversion) {
            case u'd':
            case u'i':
            case u'u':
            case u'x':
            case u'X':
                if (integer) out += FormatInteger(field, conversion, *arg);
                break;
            case u'c':
                if (integer) out += Pad(field, std::u16string(1, static_cast<char16_t>(arg->bits())));
                break;
            case u's':
            case u'S':
                if (!integer) {
                    std::u16string_view text = arg->text();
                    if (field.hasPrecision) text = text.substr(0, field.precision);
                    out += Pad(field, text);
                }
                break;
            default:
                break;
        }
        if (out.size() >= capacity) break;
    }
    if (capacity == 0) return {};
    if (out.size() > capacity - 1) out.resize(capacity - 1);
    return out;
}

}  // namespace nerlo
