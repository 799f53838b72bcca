// Utf8ToWide: NUL-terminated UTF-8 bytes as UTF-16 text (invalid sequences as U+FFFD).
#pragma once

#include <string>

namespace nerlo {

std::u16string Utf8ToWide(const char* utf8);

}  // namespace nerlo
