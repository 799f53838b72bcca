// What the HTTP phase and the frame reader need of their session: the
// receiving side every protocol reader has (ReceivePort: one receive call per
// step, the hand-over of a complete message), the senders, the host events and
// the close. The session implements it over its socket; tests and fuzzers plug
// in recorders.
#pragma once

#include <cstdint>

#include "server_core/heap_block.h"
#include "server_core/receive_step.h"

namespace nerlo {

class SessionPort : public ReceivePort {
  public:
    virtual ~SessionPort() = default;

    // Bytes put on the wire (fewer after a time-out), -1 on a socket error, 0 for no bytes.
    virtual int32_t SendRawData(int32_t length, const uint8_t* data) = 0;
    // One frame: 0 sent, 3 socket closed, 4 not sent completely.
    virtual int32_t SendData(uint32_t opcode, int32_t byteLength, const uint8_t* bytes, const char16_t* text) = 0;

    // The upgrade succeeded: tell the host, then read frames from the next receive on.
    virtual void HandleSessionConnectedEvent() = 0;
    virtual void EnterFramePhase() = 0;
    // Closes the socket (once) and drops the session's buffers; always 0.
    virtual int32_t CloseSession(int16_t nFireEventFlag) = 0;
    // 1 once this side has sent a close frame.
    virtual int32_t SendCloseFrameFlag() const = 0;
};

}  // namespace nerlo
