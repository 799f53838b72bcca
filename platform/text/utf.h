// Conversions between UTF-8 and UTF-16, a run of ASCII a word at a time, into
// buffers sized before they are written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nerlo {

// Invalid input (bad sequences, overlong forms, surrogates) becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
// Decodes into dst, which has room for utf8.size() units (never more are
// written); returns the end of what was written.
char16_t* DecodeUtf8(std::string_view utf8, char16_t* dst);

// Lone surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
// The bytes Utf16ToUtf8 gives for text.
size_t Utf8Length(std::u16string_view text);
// Writes exactly Utf8Length(text) bytes at out; returns the end.
char* EncodeUtf8(std::u16string_view text, char* out);

// ASCII text to UTF-16 (each byte one unit).
std::u16string AsciiToUtf16(std::string_view ascii);
// A NUL-terminated UTF-16 string as a view; empty for nullptr.
std::u16string_view Utf16View(const char16_t* text);
// Utf8Length of a NUL-terminated text, and its length in units, in one pass
// (what a send needs before it encodes); 0 and 0 for nullptr.
size_t TerminatedUtf8Length(const char16_t* text, size_t& units);
// Encodes a NUL-terminated text as UTF-8 at out while 16 bytes of room are left
// before end, moving out on; returns where it stopped in the text (at its NUL
// when it is done), so a caller grows its buffer and goes on from there.
const char16_t* EncodeUtf8UntilNul(const char16_t* text, char*& out, const char* end);

struct PutText {
    uint64_t length;  // the text's UTF-8 length
    bool built;       // false when at + length passed the limit: then not all of it was written
};
// Encodes a NUL-terminated text (null: none) as UTF-8 into out from byte `at`
// on, in the pass that finds its end. out grows as needed and is never cut, so
// a reused buffer settles at its largest text; its size says nothing about the
// text's. Past 64 MiB the rest is counted first and out sized once, so a text
// longer than limit is never built. For std::string and std::vector<uint8_t>.
template <class Bytes>
PutText PutTerminatedUtf8(const char16_t* text, Bytes& out, size_t at, uint64_t limit);

}  // namespace nerlo
