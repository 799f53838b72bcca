/*
 * Converts UTF-16 text to UTF-8 or ANSI bytes, as the flag says.
 */
#include "tcp_server/wire_text.h"

#include "platform/text/code_page.h"
#include "platform/text/utf.h"

namespace nerlo {

std::string EncodeWireText(std::u16string_view text, bool utf8) {
    return utf8 ? Utf16ToUtf8(text) : Utf16ToAnsi(text);
}

}  // namespace nerlo
