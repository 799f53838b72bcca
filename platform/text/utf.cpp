#include "platform/text/utf.h"

#include <cstdint>
#include <cstring>

namespace nerlo {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
    // Never more units than bytes: write into a buffer of that size and cut it after.
    std::u16string out(utf8.size(), u'\0');
    char16_t* dst = out.data();
    const auto* src = reinterpret_cast<const uint8_t*>(utf8.data());
    const size_t n = utf8.size();
    size_t i = 0;
    while (i < n) {
        // ASCII runs, eight bytes at a time while no high bit is set.
        while (i + 8 <= n) {
            uint64_t word;
            std::memcpy(&word, src + i, sizeof word);
            if (word & 0x8080808080808080ull) break;
            for (int k = 0; k < 8; ++k) *dst++ = src[i + k];
            i += 8;
        }
        if (i >= n) break;
        const uint8_t byte = src[i];
        if (byte < 0x80) {
            *dst++ = byte;
            ++i;
            continue;
        }
        int extra;
        uint32_t cp;
        uint32_t min;
        if ((byte & 0xE0) == 0xC0) {
            extra = 1, cp = byte & 0x1F, min = 0x80;
        } else if ((byte & 0xF0) == 0xE0) {
            extra = 2, cp = byte & 0x0F, min = 0x800;
        } else if ((byte & 0xF8) == 0xF0) {
            extra = 3, cp = byte & 0x07, min = 0x10000;
        } else {
            *dst++ = kReplacement;  // stray continuation byte or invalid lead
            ++i;
            continue;
        }
        size_t j = i + 1;
        int got = 0;
        while (got < extra && j < n && (src[j] & 0xC0) == 0x80) {
            cp = (cp << 6) | (src[j] & 0x3F);
            ++j;
            ++got;
        }
        if (got < extra || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            // A truncated sequence is one replacement; an invalid value (overlong,
            // surrogate, beyond U+10FFFF) replaces its lead and each continuation byte.
            *dst++ = kReplacement;
            i = got < extra ? j : i + 1;
            continue;
        }
        if (cp >= 0x10000) {  // four bytes become two units
            cp -= 0x10000;
            *dst++ = static_cast<char16_t>(0xD800 + (cp >> 10));
            *dst++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            *dst++ = static_cast<char16_t>(cp);
        }
        i = j;
    }
    out.resize(static_cast<size_t>(dst - out.data()));
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            AppendUtf8(out, kReplacement);
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

std::u16string AsciiToUtf16(std::string_view ascii) {
    std::u16string out(ascii.size(), u'\0');
    for (size_t i = 0; i < ascii.size(); ++i) out[i] = static_cast<unsigned char>(ascii[i]);
    return out;
}

std::u16string_view Utf16View(const char16_t* text) {
    return text ? std::u16string_view(text) : std::u16string_view();
}

}  // namespace nerlo
