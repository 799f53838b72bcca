// Pushes bytes into a non-blocking socket, pausing 10 ms whenever its send
// buffer is full, until every byte is taken or the send time-out has passed.
// The clock and the pause are the platform's, so tests can move time.
#pragma once

#include <cstdint>

#include "platform/support/async_socket.h"
#include "websocket_server/session_log.h"

namespace nerlo {

inline constexpr uint32_t kSendRetryPauseMs = 10;

struct SendLoopResult {
    // SendRawData's result: bytes sent (fewer after a time-out), -1 on a socket error, 0 for no bytes.
    int32_t nRetVal;
    // Bytes put on the wire, also when the loop ended with an error.
    int32_t nSentLength;
};

SendLoopResult SendWithTimeout(AsyncSocket& socket, const uint8_t* data, int32_t length, int32_t nSendTimeout,
                               const SessionLog& log);

}  // namespace nerlo
