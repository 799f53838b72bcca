/*
 * Makes one receive call for a protocol reader and sorts the outcome into a positive byte count or
 * one of three result codes, logging failures on the way.
 */
#include "server_core/receive_step.h"

#include "platform/support/async_socket.h"

namespace nerlo {

int32_t ReceiveFailed(int32_t code, const SessionLog& log, const char16_t* operation, const char16_t* wouldBlockLine) {
    if (code == kWouldBlock) {
        if (wouldBlockLine) log.Write(kLogError, wouldBlockLine);
        return kReceiveWouldBlock;
    }
    log.WriteFor(kLogError, operation, u"%s> (%s:%d) Receive() Fail, ErrCode = %d", code);
    log.Log().LogLastErrorText();
    return kReceiveFailed;
}

int32_t ReceiveStep(ReceivePort& port, const SessionLog& log, const char16_t* operation, uint8_t* buffer,
                    int32_t length) {
    const int32_t count = port.Receive(buffer, length);
    // No would-block line is passed, so a step that finds nothing waiting ends without a log
    // entry.
    if (count < 0) return ReceiveFailed(port.LastError(), log, operation);
    // Zero changes meaning here: from the port it is the peer's close, to the caller it is would
    // block, so it must leave as -2.
    if (count == 0) {
        log.WriteFor(kLogError, operation, u"%s> (%s:%d) Receive() Return 0");
        return kReceivePeerClosed;
    }
    log.WriteFor(kLogDebug, operation, u"%s> (%s:%d) Recv Data Length = %d", count);
    return count;
}

}  // namespace nerlo
