/*
 * Sends a session's bytes either directly or through its queue. SendSessionBytes adds up the
 * parts, returns at once when there is nothing to send, and asks the socket which way applies. The
 * direct way loops in SendBlocking until all bytes are taken, the time-out passes or the socket
 * fails; a refused queue reports through the same time-out lines.
 */
#include "server_core/send_loop.h"

#include <array>
#include <cassert>

#include "platform/runtime/npx.h"

namespace nerlo {
namespace {

constexpr size_t kMaxParts = 2;  // a length field and its data

SendLoopResult SendBlocking(AsyncSocket& socket, std::span<const SendPart> parts, int32_t length, int32_t nSendTimeout,
                            const SessionLog& log, SendLoopStyle style) {
    const uint32_t start = npx_GetTickCount();
    assert(parts.size() <= kMaxParts);
    // A working copy, because the loop moves each part's start and length forward as bytes are
    // taken.
    std::array<SendPart, kMaxParts> left{};
    size_t first = 0;
    const size_t count = parts.size();
    for (size_t i = 0; i < count; ++i) left[i] = parts[i];
    int32_t sent = 0;
    while (sent < length) {
        const int32_t taken = socket.Send({left.data() + first, count - first});
        if (taken < 0) {
            const int32_t code = AsyncSocket::LastError();
            log.Write(kLogInfo, u"SendRawData> (%s:%d) Send() Fail, ErrCode = %d", code);
            log.Log().LogLastErrorText();
            // A full send buffer is logged like any other failure but does not end the loop; other
            // errors return -1 with the count sent so far.
            if (code != kWouldBlock) return {-1, sent};
            // Until there is room or the time-out has passed.
            socket.WaitWritable(nSendTimeout - static_cast<int32_t>(npx_GetTickCount() - start) + 1);
        } else {
            sent += taken;
            // Skips what was taken, across parts if needed: with parts of 4 and 100 bytes and 10
            // taken, the first is finished and the second goes on 6 bytes in with 94 left.
            for (auto rest = static_cast<size_t>(taken); rest > 0 && first < count;) {
                const size_t step = std::min(rest, left[first].iov_len);
                left[first].iov_base = static_cast<uint8_t*>(left[first].iov_base) + step;
                left[first].iov_len -= step;
                rest -= step;
                if (left[first].iov_len == 0) ++first;
            }
            if (sent == length && !style.timeoutCheckAfterLastByte) break;
        }
        // Unsigned subtraction keeps the elapsed time right when the tick counter wraps.
        if (static_cast<int32_t>(npx_GetTickCount() - start) > nSendTimeout) {
            LogSendTimeout(log, style, sent, nSendTimeout);
            return {sent, sent};
        }
    }
    return {sent, sent};
}

}  // namespace

SendLoopResult SendSessionBytes(AsyncSocket& socket, std::span<const SendPart> parts, int32_t nSendTimeout,
                                const SessionLog& log, SendLoopStyle style) {
    size_t total = 0;
    for (const SendPart& part : parts) total += part.iov_len;
    const auto length = static_cast<int32_t>(total);
    if (length < 1) return {0, 0};
    if (!socket.SendsQueued()) return SendBlocking(socket, parts, length, nSendTimeout, log, style);
    if (socket.QueueSend(parts, nSendTimeout)) return {length, length};
    log.Write(kLogError, u"SendRawData> (%s:%d) Send Queue Full, Queued = %I64u, Adding = %d, Limit = %u",
              static_cast<uint64_t>(socket.QueuedBytes()), length, npx_GetSendQueueLimit());
    LogSendTimeout(log, style, 0, nSendTimeout);
    return {0, 0, true};
}

void LogSendTimeout(const SessionLog& log, SendLoopStyle style, int32_t sent, int32_t nSendTimeout) {
    if (style.timeoutLinesNameSession) {
        // Write fills in the "(%s:%d)" itself, so only the remaining value is passed.
        log.Write(kLogInfo, u"SendRawData> (%s:%d) Part of Data is Sent, Sent Data Len = %d", sent);
        log.Write(kLogError, u"SendRawData> (%s:%d) Send Data Timeout, Timeout Limit = %d MS", nSendTimeout);
    } else {
        log.Log().WriteLog(kLogInfo, u"SendRawData> Part of Data is Sent, Sent Data Len = %d", sent);
        log.Log().WriteLog(kLogError, u"SendRawData> Send Data Timeout, Timeout Limit = %d MS", nSendTimeout);
    }
}

}  // namespace nerlo
