// HTTP header names compared as HTTP compares them: ASCII letters without
// regard to case, every other byte exactly. Clients and proxies do not keep
// the canonical spelling (fetch-based clients send "sec-websocket-version",
// Go's net/http "Sec-Websocket-Key"), so every look-up of the handshake uses these.
#pragma once

#include <cstddef>
#include <string_view>

namespace nerlo {

// True when both names have the same length and differ only in ASCII case.
bool HeaderNamesEqual(std::u16string_view a, std::u16string_view b);

// Orders names as their ASCII lower-case forms, for a map that finds a name
// however it is spelled (a later line of the same name replaces the earlier).
struct HeaderNameLess {
    bool operator()(std::u16string_view a, std::u16string_view b) const;
};

// The first position in block at which name stands, ASCII case ignored;
// npos when there is none.
size_t FindHeaderName(std::string_view block, std::string_view name);

}  // namespace nerlo
