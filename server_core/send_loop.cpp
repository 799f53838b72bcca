/*
 * Offers the unsent rest of a buffer to a non-blocking socket until all of it is taken, a real
 * socket error occurs or the time-out passes. Time is counted from one tick read at entry, so the
 * limit covers the whole message and not each attempt.
 */
#include "server_core/send_loop.h"

#include "platform/runtime/npx.h"

namespace nerlo {

SendLoopResult SendWithTimeout(AsyncSocket& socket, const void* data, int32_t length, int32_t nSendTimeout,
                               const SessionLog& log, SendLoopStyle style, SendPush push) {
    const uint32_t start = npx_GetTickCount();
    if (length < 1) return {0, 0};
    const auto* bytes = static_cast<const uint8_t*>(data);
    int32_t sent = 0;
    while (sent < length) {
        const int32_t taken = socket.Send(bytes + sent, length - sent, push);
        if (taken < 0) {
            const int32_t code = AsyncSocket::LastError();
            log.Write(kLogInfo, u"SendRawData> (%s:%d) Send() Fail, ErrCode = %d", code);
            log.Log().LogLastErrorText();
            // A full send buffer is logged like any other failure, but only other codes end the
            // loop; the bytes taken so far are still reported beside the -1.
            if (code != kWouldBlock) return {-1, sent};
            // Until there is room or the time-out has passed.
            socket.WaitWritable(nSendTimeout - static_cast<int32_t>(npx_GetTickCount() - start) + 1);
        } else {
            sent += taken;
            if (sent == length && !style.timeoutCheckAfterLastByte) break;
        }
        const int32_t elapsed = static_cast<int32_t>(npx_GetTickCount() - start);
        // The comparison is strict, which is why the wait adds 1 ms: with a limit of 1000 and 400
        // elapsed it waits up to 601, so a wait that runs out reaches 1001 and ends here instead
        // of going round again.
        if (elapsed > nSendTimeout) {
            if (style.timeoutLinesNameSession) {
                log.Write(kLogInfo, u"SendRawData> (%s:%d) Part of Data is Sent, Sent Data Len = %d", sent);
                log.Write(kLogError, u"SendRawData> (%s:%d) Send Data Timeout, Timeout Limit = %d MS", nSendTimeout);
            } else {
                log.Log().WriteLog(kLogInfo, u"SendRawData> Part of Data is Sent, Sent Data Len = %d", sent);
                log.Log().WriteLog(kLogError, u"SendRawData> Send Data Timeout, Timeout Limit = %d MS", nSendTimeout);
            }
            return {sent, sent};
        }
    }
    return {sent, sent};
}

}  // namespace nerlo
