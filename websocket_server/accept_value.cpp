#include "websocket_server/accept_value.h"

#include <array>

#include "platform/text/code_page.h"
#include "platform/text/utf.h"
#include "websocket_server/base64.h"
#include "websocket_server/hex_text.h"
#include "websocket_server/sha1.h"

namespace nerlo {
namespace {

constexpr std::string_view kWebSocketGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

}  // namespace

std::string AcceptValueForKey(std::u16string_view key) {
    // The key goes through the narrow code page and back to UTF-8; for the
    // ASCII keys of the protocol that leaves its bytes unchanged.
    std::string narrow = Utf16ToAnsi(key);
    narrow.append(kWebSocketGuid);
    const std::string utf8 = Utf16ToUtf8(AnsiToUtf16(narrow));

    CSha1 sha1;
    sha1.Update({reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size()});
    const std::u16string hex = AsciiToUtf16(sha1.Final());
    std::array<uint8_t, 20> digest{};
    const int32_t count = HexTextToBytes(digest.data(), hex.c_str(), static_cast<int32_t>(hex.size()));
    return Base64Encode(digest.data(), static_cast<uint32_t>(count));
}

}  // namespace nerlo
