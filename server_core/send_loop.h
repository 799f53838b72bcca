// Pushes bytes into a non-blocking socket, waiting for room whenever its send
// buffer is full, until every byte is taken or the send time-out has passed.
// The clock and the wait are the platform's, so tests can move time. Both
// libraries' SendRawData are this loop; SendLoopStyle holds where they differ.
#pragma once

#include <cstdint>

#include "platform/support/async_socket.h"
#include "server_core/session_log.h"

namespace nerlo {

struct SendLoopStyle {
    // The two time-out lines carry the session's "(%s:%d)" (WebSocket) or not (TCP).
    bool timeoutLinesNameSession;
    // The time-out check also follows the attempt that took the last bytes, so a
    // send completing after the limit logs the time-out lines and still counts
    // (WebSocket); otherwise the loop returns as soon as the last byte is taken (TCP).
    bool timeoutCheckAfterLastByte;
};

inline constexpr SendLoopStyle kWebSocketSendStyle{.timeoutLinesNameSession = true, .timeoutCheckAfterLastByte = true};
inline constexpr SendLoopStyle kTcpSendStyle{.timeoutLinesNameSession = false, .timeoutCheckAfterLastByte = false};

struct SendLoopResult {
    // SendRawData's result: bytes sent (fewer after a time-out), -1 on a socket error, 0 for no bytes.
    int32_t nRetVal;
    // Bytes put on the wire, also when the loop ended with an error.
    int32_t nSentLength;
};

// push: when the bytes go out (AsyncSocket::Send).
SendLoopResult SendWithTimeout(AsyncSocket& socket, const void* data, int32_t length, int32_t nSendTimeout,
                               const SessionLog& log, SendLoopStyle style, SendPush push = SendPush::Now);

}  // namespace nerlo
