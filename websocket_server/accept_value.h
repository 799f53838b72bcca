// The Sec-WebSocket-Accept value answered for a client's Sec-WebSocket-Key.
#pragma once

#include <string>
#include <string_view>

namespace nerlo {

// The key is taken as it was received and not validated: an empty key gives
// the value of the GUID alone. Always 28 characters.
std::string AcceptValueForKey(std::u16string_view key);

}  // namespace nerlo
