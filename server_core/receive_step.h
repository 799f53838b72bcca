// The receiving side of a session as its protocol reader sees it, and the one
// receive call a reader makes per step, with the failures every reader treats
// alike: "would block" ends the step, an error or the peer's close is logged
// under the reader's operation name.
#pragma once

#include <cstdint>

#include "server_core/heap_block.h"
#include "server_core/session_log.h"

namespace nerlo {

// What a protocol reader reads from and hands complete messages to. The session
// implements it over its socket; tests and fuzzers plug in scripted streams.
class ReceivePort {
  public:
    // Bytes read, 0 when the peer has closed, -1 on error (code in LastError()).
    virtual int32_t Receive(void* buffer, int32_t length) = 0;
    virtual int32_t LastError() const = 0;
    // The reader's next Receive will be for length bytes at buffer (the rest of a
    // large message body), so the next notification can read straight there.
    virtual void ExpectNextReceive(uint8_t* /*buffer*/, int32_t /*length*/) {}
    // A complete message (data may be null when length is 0); the bytes stay the reader's.
    virtual void HandOverMessage(int32_t length, const uint8_t* data) = 0;
    // A complete message with the block it was read into (length bytes and a
    // NUL byte after them; empty for an empty message), so the session can keep
    // it without a copy. Recorders that only read the bytes can keep this form.
    virtual void HandOverMessageBlock(int32_t length, HeapBlock message) {
        HandOverMessage(length, length > 0 ? message.get() : nullptr);
    }

  protected:
    ~ReceivePort() = default;
};

inline constexpr int32_t kReceiveWouldBlock = 0;
inline constexpr int32_t kReceiveFailed = -1;
inline constexpr int32_t kReceivePeerClosed = -2;

// After a receive that returned -1 with code: kReceiveWouldBlock when nothing
// is waiting (wouldBlockLine, when given, is written at ERROR), otherwise
// kReceiveFailed, logged at ERROR as "<operation>> (%s:%d) Receive() Fail,
// ErrCode = %d" and followed by the system's error text.
int32_t ReceiveFailed(int32_t code, const SessionLog& log, const char16_t* operation,
                      const char16_t* wouldBlockLine = nullptr);

// Bytes received (above 0), kReceiveWouldBlock, kReceiveFailed or kReceivePeerClosed.
int32_t ReceiveStep(ReceivePort& port, const SessionLog& log, const char16_t* operation, uint8_t* buffer,
                    int32_t length);

}  // namespace nerlo
