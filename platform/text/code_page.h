// Conversions between UTF-16 and 8-bit code pages, by iconv name.
#pragma once

#include <string>
#include <string_view>

namespace nerlo {

// Bytes invalid in the code page decode to U+FFFD.
std::u16string DecodeCodePage(std::string_view bytes, const std::string& charset);
// Characters the code page lacks become '?'.
std::string EncodeCodePage(std::u16string_view text, const std::string& charset);

// The "ANSI code page": $NERLO_ACP (an iconv name), CP949 when unset.
std::string AnsiCodePage();
std::u16string AnsiToUtf16(std::string_view bytes);
std::string Utf16ToAnsi(std::u16string_view text);

}  // namespace nerlo
