// How a session's bytes leave. Blocking sends push them into the non-blocking
// socket, waiting for room whenever its send buffer is full, until every byte
// is taken or the send time-out has passed; queued sends append them to the
// session's outgoing queue (AsyncSocket::QueueSend). The clock and the wait are
// the platform's, so tests can move time. Both libraries' SendRawData are
// SendSessionBytes; SendLoopStyle holds where they differ.
#pragma once

#include <cstdint>
#include <span>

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
    // Bytes put on the wire (or queued), also when the loop ended with an error.
    int32_t nSentLength;
    // Queued sends: the queue limit refused the bytes (nothing queued, the
    // time-out lines written); the session ends as after a send time-out.
    bool queueRefused = false;
};

// One write of every part in order, within the send time-out (blocking), or
// all parts appended to the queue (queued sends).
SendLoopResult SendSessionBytes(AsyncSocket& socket, std::span<const SendPart> parts, int32_t nSendTimeout,
                                const SessionLog& log, SendLoopStyle style);

// The send time-out's two lines: the bytes sent, then the limit.
void LogSendTimeout(const SessionLog& log, SendLoopStyle style, int32_t sent, int32_t nSendTimeout);

}  // namespace nerlo
