/*
 * Converts UTF-8 to UTF-16, giving empty text for a null pointer.
 */
#include "websocket_server/utf8_to_wide.h"

#include <string_view>

#include "platform/text/utf.h"

namespace nerlo {

std::u16string Utf8ToWide(const char* utf8) {
    return utf8 ? Utf8ToUtf16(std::string_view(utf8)) : std::u16string();
}

}  // namespace nerlo
