#include "platform/text/utf.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/text/ascii_runs.h"
#include "platform/text/over_read.h"

namespace nerlo {
namespace {

constexpr char16_t kReplacement = 0xFFFD;
constexpr uint64_t kHighBits8 = 0x8080808080808080ull;
// Units of a word that are not ASCII have one of these bits set.
constexpr uint64_t kNonAsciiUnits = 0xFF80FF80FF80FF80ull;

uint64_t LoadWord(const void* at) {
    uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

bool IsHighSurrogate(uint32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(uint32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

char* PutUtf8(char* out, uint32_t cp) {
    if (cp < 0x80) {
        *out++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out++ = static_cast<char>(0xC0 | (cp >> 6));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (cp >> 12));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (cp >> 18));
        *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

#if defined(__SSE2__)
// True when none of the eight units has a bit above 0x7F.
bool AsciiUnits(__m128i units) {
    return _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(units, _mm_set1_epi16(static_cast<short>(0xFF80))),
                                             _mm_setzero_si128())) == 0xFFFF;
}
#endif

using AliasedWord __attribute__((may_alias)) = uint64_t;

// The NUL's position, four units at a time from an aligned word on. An aligned
// word never crosses into another page, so reading past the terminator within
// it is safe (see over_read.h).
NERLO_READS_PAST_NUL size_t TerminatedLength(const char16_t* text) {
    const char16_t* p = text;
#if defined(__SSE2__)
    while ((reinterpret_cast<uintptr_t>(p) & 15) != 0) {
        if (*p == 0) return static_cast<size_t>(p - text);
        ++p;
    }
    for (;;) {
        const __m128i units = _mm_load_si128(reinterpret_cast<const __m128i*>(p));  // aligned: within one page
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(units, _mm_setzero_si128())) != 0) break;
        p += 8;
    }
#else
    while ((reinterpret_cast<uintptr_t>(p) & 7) != 0) {
        if (*p == 0) return static_cast<size_t>(p - text);
        ++p;
    }
#endif
    for (;;) {
        const uint64_t word = *reinterpret_cast<const AliasedWord*>(p);  // aligned: a plain load, no call
        if (((word - 0x0001000100010001ull) & ~word & 0x8000800080008000ull) != 0) break;
        p += 4;
    }
    while (*p != 0) ++p;
    return static_cast<size_t>(p - text);
}

}  // namespace

char16_t* DecodeUtf8(std::string_view utf8, char16_t* dst) {
    const auto* src = reinterpret_cast<const uint8_t*>(utf8.data());
    const size_t n = utf8.size();
    const auto widen = ascii_runs::InUse().widen;
    size_t i = 0;
    while (i < n) {
        // ASCII runs, a vector step or eight bytes at a time while no high bit is set.
        const size_t run = widen(src + i, n - i, dst);
        dst += run;
        i += run;
        while (i + 8 <= n && (LoadWord(src + i) & kHighBits8) == 0) {
            for (int k = 0; k < 8; ++k) dst[k] = src[i + static_cast<size_t>(k)];
            dst += 8;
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
    return dst;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
    // Never more units than bytes: write into a buffer of that size and cut it after.
    std::u16string out(utf8.size(), u'\0');
    out.resize(static_cast<size_t>(DecodeUtf8(utf8, out.data()) - out.data()));
    return out;
}

size_t Utf8Length(std::u16string_view text) {
    const char16_t* p = text.data();
    const size_t n = text.size();
    size_t bytes = 0;
    size_t i = 0;
    while (i < n) {
#if defined(__SSE2__)
        while (i + 16 <= n && AsciiUnits(_mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)),
                                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 8))))) {
            bytes += 16;
            i += 16;
        }
        while (i + 8 <= n && AsciiUnits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)))) {
            bytes += 8;
            i += 8;
        }
#endif
        while (i + 4 <= n && (LoadWord(p + i) & kNonAsciiUnits) == 0) {
            bytes += 4;
            i += 4;
        }
        if (i >= n) break;
        const uint32_t unit = p[i];
        if (unit < 0x80) {
            bytes += 1;
        } else if (unit < 0x800) {
            bytes += 2;
        } else if (IsHighSurrogate(unit) && i + 1 < n && IsLowSurrogate(p[i + 1])) {
            bytes += 4;
            ++i;
        } else {
            bytes += 3;  // the character, or U+FFFD for a lone surrogate
        }
        ++i;
    }
    return bytes;
}

char* EncodeUtf8(std::u16string_view text, char* out) {
    const char16_t* p = text.data();
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
#if defined(__SSE2__)
        while (i + 16 <= n) {
            const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 8));
            if (!AsciiUnits(_mm_or_si128(low, high))) break;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(low, high));
            out += 16;
            i += 16;
        }
#endif
        while (i + 4 <= n) {
            const uint64_t word = LoadWord(p + i);
            if ((word & kNonAsciiUnits) != 0) break;
            for (int k = 0; k < 4; ++k) out[k] = static_cast<char>(word >> (16 * k));
            out += 4;
            i += 4;
        }
        if (i >= n) break;
        const uint32_t unit = p[i];
        if (IsHighSurrogate(unit) && i + 1 < n && IsLowSurrogate(p[i + 1])) {
            out = PutUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (p[i + 1] - 0xDC00u));
            i += 2;
        } else {
            out = PutUtf8(out, unit >= 0xD800 && unit <= 0xDFFF ? kReplacement : unit);
            ++i;
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out(Utf8Length(text), '\0');
    EncodeUtf8(text, out.data());
    return out;
}

std::u16string AsciiToUtf16(std::string_view ascii) {
    std::u16string out(ascii.size(), u'\0');
    for (size_t i = 0; i < ascii.size(); ++i) out[i] = static_cast<unsigned char>(ascii[i]);
    return out;
}

std::u16string_view Utf16View(const char16_t* text) {
    return text ? std::u16string_view(text, TerminatedLength(text)) : std::u16string_view();
}

// The same reading as TerminatedUtf8Length, writing each unit's bytes as it goes.
NERLO_READS_PAST_NUL const char16_t* EncodeUtf8UntilNul(const char16_t* text, char*& out, const char* end) {
    const char16_t* p = text;
    char* w = out;
    const auto narrow = ascii_runs::InUse().narrowUntilNul;
    while (end - w >= 16) {
        if ((reinterpret_cast<uintptr_t>(p) & 31) == 0) {  // the run's aligned reads stay on one page
            const size_t run = narrow(p, w, static_cast<size_t>(end - w));
            p += run;
            w += run;
            if (end - w < 16) break;
        }
        const uint32_t unit = *p;
        if (unit == 0) break;
        if (IsHighSurrogate(unit) && IsLowSurrogate(p[1])) {  // p[1] exists: p[0] is no NUL
            w = PutUtf8(w, 0x10000 + ((unit - 0xD800) << 10) + (p[1] - 0xDC00u));
            p += 2;
        } else {
            w = PutUtf8(w, unit >= 0xD800 && unit <= 0xDFFF ? kReplacement : unit);
            ++p;
        }
    }
    out = w;
    return p;
}

// Aligned runs are read whole, as in TerminatedLength: one never crosses into another page.
NERLO_READS_PAST_NUL size_t TerminatedUtf8Length(const char16_t* text, size_t& units) {
    units = 0;
    if (!text) return 0;
    const char16_t* p = text;
    size_t bytes = 0;
    for (;;) {
#if defined(__SSE2__)
        // Sixteen units from 1 to 0x7F (ASCII, no NUL): sixteen bytes. As signed
        // numbers, units from 0x8000 up are negative, so the least and the
        // greatest of each pair of units bound them all.
        if ((reinterpret_cast<uintptr_t>(p) & 31) == 0) {  // both blocks on one page
            const __m128i one = _mm_set1_epi16(1);
            const __m128i highestAscii = _mm_set1_epi16(0x7F);
            for (;;) {
                const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(p));
                const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(p + 8));
                const __m128i outside = _mm_or_si128(_mm_cmplt_epi16(_mm_min_epi16(a, b), one),
                                                     _mm_cmpgt_epi16(_mm_max_epi16(a, b), highestAscii));
                if (_mm_movemask_epi8(outside) != 0) break;
                p += 16;
                bytes += 16;
            }
        }
#endif
        const uint32_t unit = *p;
        if (unit == 0) break;
        if (unit < 0x80) {
            bytes += 1;
        } else if (unit < 0x800) {
            bytes += 2;
        } else if (IsHighSurrogate(unit) && IsLowSurrogate(p[1])) {  // p[1] exists: p[0] is no NUL
            bytes += 4;
            ++p;
        } else {
            bytes += 3;  // the character, or U+FFFD for a lone surrogate
        }
        ++p;
    }
    units = static_cast<size_t>(p - text);
    return bytes;
}

namespace {

// Texts are encoded in one pass while the buffer grows up to this.
constexpr size_t kOnePassLimit = 64 * 1024 * 1024;
// What the encoder needs free to go on (its 16-byte steps, and more to grow by).
constexpr size_t kEncodeRoom = 64;

}  // namespace

template <class Bytes>
PutText PutTerminatedUtf8(const char16_t* text, Bytes& out, size_t at, uint64_t limit) {
    if (!text) return {0, at <= limit};
    const size_t start = at;
    const size_t onePassEnd = start + kOnePassLimit + kEncodeRoom;
    const char16_t* p = text;
    for (;;) {
        if (out.size() < at + kEncodeRoom) out.resize(std::min(std::max(out.size() * 2, at + kEncodeRoom), onePassEnd));
        char* w = reinterpret_cast<char*>(out.data()) + at;
        char* const from = w;
        p = EncodeUtf8UntilNul(p, w, reinterpret_cast<const char*>(out.data()) + out.size());
        at += static_cast<size_t>(w - from);
        if (*p == 0) return {at - start, at <= limit};
        if (out.size() >= onePassEnd) break;
    }
    size_t units = 0;
    const size_t rest = TerminatedUtf8Length(p, units);
    if (at + rest > limit) return {at - start + rest, false};
    if (out.size() < at + rest) out.resize(at + rest);
    EncodeUtf8(std::u16string_view(p, units), reinterpret_cast<char*>(out.data()) + at);
    return {at - start + rest, true};
}

template PutText PutTerminatedUtf8(const char16_t*, std::string&, size_t, uint64_t);
template PutText PutTerminatedUtf8(const char16_t*, std::vector<uint8_t>&, size_t, uint64_t);

}  // namespace nerlo
