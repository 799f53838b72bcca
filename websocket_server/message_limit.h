// The largest WebSocket payload or message a session accepts. The described
// limit is 2^31 - 1 bytes; a host that cannot afford messages that large sets a
// lower one per instance with np_SetMaxMessageSize, or for the process with the
// environment variable NERLO_WS_MAX_MESSAGE_BYTES (read as each session is
// made); the lowest applies. A frame or message over the limit closes the
// session with status 1009.
#pragma once

#include <cstdint>

namespace nerlo {

inline constexpr uint64_t kMaxWebSockMessageLength = 0x7FFFFFFFu;
inline constexpr const char* kMessageLimitVariable = "NERLO_WS_MAX_MESSAGE_BYTES";

// The limit a variable's text sets: a decimal byte count from 1 to the
// described limit. Anything else (absent, empty, signs, spaces, other
// characters, 0 or more than the described limit) leaves the described limit.
uint64_t MessageLimitFromText(const char* text);

// The limit for a session of a server whose host set maxMessageSize (0: none),
// with the environment as it is now.
uint64_t WebSockMessageLimit(uint32_t maxMessageSize);

}  // namespace nerlo
