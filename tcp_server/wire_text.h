// Message text on the wire: UTF-8, or the ANSI code page (NERLO_ACP, CP949 by
// default) when the server's UTF-8 flag is 0.
#pragma once

#include <string>
#include <string_view>

namespace nerlo {

// Characters the code page lacks become '?'; lone surrogates become U+FFFD in UTF-8.
std::string EncodeWireText(std::u16string_view text, bool utf8);

}  // namespace nerlo
