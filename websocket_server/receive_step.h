// The one receive call a reader makes per notification, with the failures
// every reader treats alike: "would block" ends the step quietly, an error or
// the peer's close is logged under the reader's operation name.
#pragma once

#include <cstdint>

#include "websocket_server/session_log.h"
#include "websocket_server/session_port.h"

namespace nerlo {

inline constexpr int32_t kReceiveWouldBlock = 0;
inline constexpr int32_t kReceiveFailed = -1;
inline constexpr int32_t kReceivePeerClosed = -2;

// Bytes received (above 0), kReceiveWouldBlock, kReceiveFailed or kReceivePeerClosed.
int32_t ReceiveStep(SessionPort& port, const SessionLog& log, const char16_t* operation, uint8_t* buffer,
                    int32_t length);

}  // namespace nerlo
