// Conversions between UTF-8 and UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace nerlo {

// Invalid input (bad sequences, overlong forms, surrogates) becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
// Lone surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

// ASCII text to UTF-16 (each byte one unit).
std::u16string AsciiToUtf16(std::string_view ascii);
// A NUL-terminated UTF-16 string as a view; empty for nullptr.
std::u16string_view Utf16View(const char16_t* text);

}  // namespace nerlo
