/*
 * Converts between UTF-16LE and a named 8-bit charset through iconv. Both directions take the
 * calling thread's cached converter, reset it, and drain the input through a fixed chunk buffer.
 * Where iconv reports a bad sequence, they put one substitute, move past it and reset the
 * converter before going on. The ANSI pair runs the same two functions with the charset
 * AnsiCodePage names.
 */
#include "platform/text/code_page.h"

#include <iconv.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

namespace nerlo {
namespace {

// Opening a converter is costly: keep one per direction and charset per thread.
class Converter {
  public:
    // A failed open is cached as well: later calls for the same pair find Ok() false and do not
    // try iconv_open again.
    Converter(const std::string& to, const std::string& from) : handle_(iconv_open(to.c_str(), from.c_str())) {}
    ~Converter() {
        if (Ok()) iconv_close(handle_);
    }
    // Two copies would close the same handle twice.
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool Ok() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t Get() {
        iconv(handle_, nullptr, nullptr, nullptr, nullptr);  // reset shift state
        return handle_;
    }

  private:
    iconv_t handle_;
};

// A converter carries shift state, so threads do not share one. The reference stays valid while
// the cache grows, since map nodes do not move.
Converter& CachedConverter(const std::string& to, const std::string& from) {
    thread_local std::map<std::pair<std::string, std::string>, Converter> cache;
    auto key = std::make_pair(to, from);
    auto it = cache.find(key);
    if (it == cache.end()) it = cache.try_emplace(key, to, from).first;
    return it->second;
}

// iconv leaves the input at the start of a bad sequence it reports, except
// where a converter has stepped over it already (glibc's CP949 does so for
// A2 E8). Then what the call consumed fails again when converted afresh.
bool SteppedOverBadSequence(iconv_t cd, const char* from, const char* to) {
    char16_t scratch[1024];
    char* in = const_cast<char*>(from);
    size_t inLeft = static_cast<size_t>(to - from);
    bool failed = false;
    // A full scratch buffer (E2BIG) is no failure: its contents are dropped and the next round
    // goes on from there.
    while (inLeft > 0 && !failed) {
        char* outPtr = reinterpret_cast<char*>(scratch);
        size_t outLeft = sizeof scratch;
        failed = iconv(cd, &in, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) && errno != E2BIG;
    }
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    return failed;
}

}  // namespace

std::u16string DecodeCodePage(std::string_view bytes, const std::string& charset) {
    std::u16string out;
    Converter& converter = CachedConverter("UTF-16LE", charset);
    if (!converter.Ok()) {
        out.assign(bytes.size(), u'\xFFFD');
        return out;
    }
    iconv_t cd = converter.Get();
    out.reserve(bytes.size());
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char16_t chunk[1024];
    while (inLeft > 0) {
        char* const before = in;
        char* outPtr = reinterpret_cast<char*>(chunk);
        size_t outLeft = sizeof chunk;
        size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        // Comes before the error check: on a failure the chunk still holds what was converted
        // ahead of the bad sequence.
        out.append(chunk, (sizeof chunk - outLeft) / sizeof(char16_t));
        if (rc == static_cast<size_t>(-1) && (errno == EILSEQ || errno == EINVAL)) {
            out += u'\xFFFD';  // one invalid or truncated byte, or the sequence stepped over
            // For 41 A2 E8 42 in CP949 the call may stop at 42; 41 A2 E8 then fails again, so 42
            // is kept. If the consumed bytes convert cleanly, the bad byte is still at in and is
            // skipped here, or the loop would never get past it.
            if (inLeft > 0 && (in == before || !SteppedOverBadSequence(cd, before, in))) {
                ++in;
                --inLeft;
            }
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        } else if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
            break;
        }
    }
    return out;
}

std::string EncodeCodePage(std::u16string_view text, const std::string& charset) {
    std::string out;
    Converter& converter = CachedConverter(charset, "UTF-16LE");
    if (!converter.Ok()) {
        // One '?' per unit here, so a surrogate pair gives two; in the loop below it gives one.
        out.assign(text.size(), '?');
        return out;
    }
    iconv_t cd = converter.Get();
    out.reserve(text.size());
    char* in = reinterpret_cast<char*>(const_cast<char16_t*>(text.data()));
    size_t inLeft = text.size() * sizeof(char16_t);
    char chunk[4096];
    while (inLeft > 0) {
        char* outPtr = chunk;
        size_t outLeft = sizeof chunk;
        size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(chunk, sizeof chunk - outLeft);
        if (rc == static_cast<size_t>(-1) && (errno == EILSEQ || errno == EINVAL)) {
            // Skip the character the code page lacks: a surrogate pair is one
            // character, a lone surrogate is one unit.
            char16_t unit = 0;
            char16_t next = 0;
            std::memcpy(&unit, in, sizeof unit);
            if (inLeft >= 4) std::memcpy(&next, in + 2, sizeof next);
            // D83D DE00 is a pair: four bytes are skipped for one '?'. D83D at the end of the text
            // leaves next at 0 and skips two.
            bool pair = unit >= 0xD800 && unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF;
            size_t skip = pair ? 4 : 2;
            out += '?';
            in += std::min(skip, inLeft);
            inLeft -= std::min(skip, inLeft);
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        } else if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
            break;
        }
    }
    return out;
}

// An empty value counts as unset. The variable is read anew for each ANSI conversion.
std::string AnsiCodePage() {
    const char* value = std::getenv("NERLO_ACP");
    return value && *value ? value : "CP949";
}

std::u16string AnsiToUtf16(std::string_view bytes) {
    return DecodeCodePage(bytes, AnsiCodePage());
}

std::string Utf16ToAnsi(std::u16string_view text) {
    return EncodeCodePage(text, AnsiCodePage());
}

}  // namespace nerlo
