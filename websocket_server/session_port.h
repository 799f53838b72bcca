// What the HTTP phase and the frame reader need of their session: one receive
// call per notification, the senders, the host events and the close. The
// session implements it over its socket; tests and fuzzers plug in recorders.
#pragma once

#include <cstdint>

namespace nerlo {

class SessionPort {
  public:
    virtual ~SessionPort() = default;

    // Bytes read, 0 when the peer has closed, -1 on error (code in LastError()).
    virtual int32_t Receive(void* buffer, int32_t length) = 0;
    virtual int32_t LastError() const = 0;

    // Bytes put on the wire (fewer after a time-out), -1 on a socket error, 0 for no bytes.
    virtual int32_t SendRawData(int32_t length, const uint8_t* data) = 0;
    // One frame: 0 sent, 3 socket closed, 4 not sent completely.
    virtual int32_t SendData(uint32_t opcode, int32_t byteLength, const uint8_t* bytes, const char16_t* text) = 0;

    // The upgrade succeeded: tell the host, then read frames from the next receive on.
    virtual void HandleSessionConnectedEvent() = 0;
    virtual void EnterFramePhase() = 0;
    // A complete text message (bytes may be null when length is 0).
    virtual void HandOverMessage(int32_t length, const uint8_t* data) = 0;
    // Closes the socket (once) and drops the session's buffers; always 0.
    virtual int32_t CloseSession(int16_t nFireEventFlag) = 0;
    // 1 once this side has sent a close frame.
    virtual int32_t SendCloseFrameFlag() const = 0;
};

}  // namespace nerlo
