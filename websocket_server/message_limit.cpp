/*
 * Turns the environment variable's text and the host's own setting into one byte limit, the
 * smaller of the two.
 */
#include "websocket_server/message_limit.h"

#include <algorithm>
#include <cstdlib>

namespace nerlo {

uint64_t MessageLimitFromText(const char* text) {
    if (text == nullptr || *text == '\0') return kMaxWebSockMessageLength;
    uint64_t value = 0;
    for (const char* at = text; *at != '\0'; ++at) {
        if (*at < '0' || *at > '9') return kMaxWebSockMessageLength;
        value = value * 10 + static_cast<uint64_t>(*at - '0');
        // Tested after each digit, so value never passes 21474836479 and cannot wrap, however long
        // the text is.
        if (value > kMaxWebSockMessageLength) return kMaxWebSockMessageLength;
    }
    return value == 0 ? kMaxWebSockMessageLength : value;
}

uint64_t WebSockMessageLimit(uint32_t maxMessageSize) {
    const uint64_t fromEnvironment = MessageLimitFromText(std::getenv(kMessageLimitVariable));
    return maxMessageSize == 0 ? fromEnvironment : std::min<uint64_t>(fromEnvironment, maxMessageSize);
}

}  // namespace nerlo
