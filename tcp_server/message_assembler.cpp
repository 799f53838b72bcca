#include "tcp_server/message_assembler.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string_view>

#include "platform/support/async_socket.h"
#include "server_core/log_writer.h"
#include "tcp_server/length_field.h"

namespace nerlo {
namespace {

// A 64-bit length shown in a 32-bit log field: saturated rather than wrapped.
int32_t Saturated(int64_t value) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

MessageAssembler::MessageAssembler(ReceivePort& port, SessionLog log, int32_t nLengthFieldLength, int32_t nLenIncFlag,
                                   uint32_t nMaxMessageSize)
    : port_(port),
      log_(log),
      m_nLenIncFlag(nLenIncFlag),
      m_nLengthFieldLength(nLengthFieldLength),
      m_pLengthFieldBuffer(std::make_unique<char[]>(static_cast<size_t>(std::max(nLengthFieldLength, 1)))),
      maxMessageSize_(nMaxMessageSize) {}

template <class... Values>
void MessageAssembler::Write(int32_t level, const char16_t* format, Values... values) {
    log_.Write(level, format, values...);
}

AssemblyOutcome MessageAssembler::RecvEventProcess() {
    for (int32_t nLoopCount = 0;; ++nLoopCount) {
        Write(kLogInfo, u"RecvEventProcess> (%s:%d) nLoopCount = %d", nLoopCount);
        if (m_nDataLength == 0) {
            Write(kLogInfo, u"RecvEventProcess> (%s:%d) Before Call RecvLengthField");
            int32_t r = RecvLengthField();
            if (r < 0) {
                Write(kLogError, u"RecvEventProcess> (%s:%d) RecvLengthField() Fail, RetVal = %d", r);
                return AssemblyOutcome::CloseSession;
            }
            if (r == 0) {
                Write(kLogInfo, u"RecvEventProcess> (%s:%d) RecvLengthField() Return 0, m_nDataLength = %d",
                      m_nDataLength);
                return AssemblyOutcome::Drained;
            }
            Write(kLogError, u"RecvEventProcess> (%s:%d) RecvLengthField() Return %d, m_nDataLength = %d", r,
                  m_nDataLength);
            // Asking again, instead of returning, picks up the rest of a split field if it is
            // already there. The loop stops once a receive reports nothing waiting.
            if (m_nDataLength == 0) continue;  // the length field is still incomplete
            Write(kLogInfo, u"RecvEventProcess> (%s:%d) Before Call RecvDataField, m_nDataLength = %d", m_nDataLength);
            // A result of 0 needs no test here: m_nDataLength is still above 0, so the next turn
            // calls RecvDataField again and returns Drained if nothing has come. After a whole
            // message it is 0 and the next turn reads a length field.
            r = RecvDataField();
            if (r < 0) {
                Write(kLogError, u"RecvEventProcess> (%s:%d) RecvDataField() Fail, RetVal = %d", r);
                return AssemblyOutcome::CloseSession;
            }
            // Kept as is: two spaces after "=", as existing log readers match them.
            Write(kLogInfo, u"RecvEventProcess> (%s:%d) After RecvDataField() 1, m_nDataLength =  %d", m_nDataLength);
            continue;
        }
        Write(kLogInfo, u"RecvEventProcess> (%s:%d) Before Call RecvDataField, m_nDataLength = %d", m_nDataLength);
        int32_t r = RecvDataField();
        if (r < 0) {
            Write(kLogError, u"RecvEventProcess> (%s:%d) RecvDataField() Fail, RetVal = %d", r);
            return AssemblyOutcome::CloseSession;
        }
        if (r == 0) {
            Write(kLogInfo, u"RecvEventProcess> (%s:%d) RecvDataField() Return 0, m_nDataLength = %d", m_nDataLength);
            return AssemblyOutcome::Drained;
        }
        // Kept as is: two spaces after "=", as existing log readers match them.
        Write(kLogInfo, u"RecvEventProcess> (%s:%d) After RecvDataField() 2, m_nDataLength =  %d", m_nDataLength);
    }
}

int32_t MessageAssembler::RecvLengthField() {
    int32_t r = port_.Receive(m_pLengthFieldBuffer.get() + m_nLengthFieldBufferPos,
                              m_nLengthFieldLength - m_nLengthFieldBufferPos);
    if (r < 0) {
        return ReceiveFailed(port_.LastError(), log_, u"RecvLengthField",
                             u"RecvLengthField> (%s:%d) WSAEWOULDBLOCK, Return 0");
    }
    Write(kLogInfo, u"RecvLengthField> (%s:%d) After Call Receive() Ret = %d", r);
    if (r == 0) {
        Write(kLogError, u"RecvLengthField> (%s:%d) Receive() Return 0, So Return -2");
        return kReceivePeerClosed;
    }
    m_nLengthFieldBufferPos += r;
    if (m_nLengthFieldBufferPos < m_nLengthFieldLength) {
        Write(kLogInfo, u"RecvLengthField> (%s:%d) Return, nRecvDataLength = %d", r);
        return r;
    }

    Write(kLogDebug, u"RecvLengthField> (%s:%d) Recv Length Field, m_nLengthFieldBufferPos = %d",
          m_nLengthFieldBufferPos);
    log_.Log().WriteHexDump(m_nLengthFieldLength, m_pLengthFieldBuffer.get());
    const int32_t value =
        ReadLengthValue(std::string_view(m_pLengthFieldBuffer.get(), static_cast<size_t>(m_nLengthFieldLength)));
    Write(kLogError, u"RecvLengthField> (%s:%d) Length Field Data = %d", value);
    const int64_t length = DataLengthFromValue(value, m_nLengthFieldLength, m_nLenIncFlag);
    Write(kLogError, u"RecvLengthField> (%s:%d) Data Field Length = %d", Saturated(length));
    if (length <= 0) {
        m_nLengthFieldBufferPos = 0;
        Write(kLogDebug, u"RecvLengthField> (%s:%d) Invalid Data Field, Length = %d, Return -4", Saturated(length));
        return kRefusedLength;
    }
    m_nDataLength = static_cast<int32_t>(length);  // at most the 32-bit maximum: the value saturated there
    if (!AllocRecvBuffer()) {
        Write(kLogError, u"RecvLengthField> (%s:%d) AllocRecvBuffer() Fail, RetVal = %d", -1);
        return kRefusedLength;
    }
    Write(kLogInfo, u"RecvLengthField> (%s:%d) Return, nRecvDataLength = %d", r);
    return r;
}

bool MessageAssembler::AllocRecvBuffer() {
    const int32_t dataLength = m_nDataLength;
    FreeRecvBuffer();
    const int64_t size = int64_t{dataLength} + 1;
    if (maxMessageSize_ != 0 && static_cast<uint32_t>(dataLength) > maxMessageSize_) {
        // Refused before anything is allocated; the line of the allocation it stands for follows.
        Write(kLogError, u"AllocRecvBuffer> (%s:%d) Data Field Length Refused, Length = %d, Limit = %u", dataLength,
              maxMessageSize_);
        RecvBufferNotHeld(size);
        return false;
    }
    // Only the first part now: the buffer grows as the bytes arrive.
    if (!m_pRecvBuffer.Start(static_cast<size_t>(dataLength))) {
        RecvBufferNotHeld(size);
        return false;
    }
    Write(kLogInfo, u"AllocRecvBuffer> (%s:%d) Init Buffer.");
    Write(kLogInfo, u"AllocRecvBuffer> (%s:%d) Set m_nRecvBufferPos = 0, m_nLengthFieldBufferPos = 0");
    m_nDataLength = dataLength;
    m_nRecvBufferPos = 0;
    m_nLengthFieldBufferPos = 0;
    ExpectRestOfData();
    return true;
}

void MessageAssembler::RecvBufferNotHeld(int64_t nSize) {
    // A refused or failed allocation both mean no memory for it.
    Write(kLogError, u"AllocRecvBuffer> (%s:%d) malloc(%d) Fail, ErrCode = %d", Saturated(nSize), ENOMEM);
    log_.Log().LogErrorText(ENOMEM);
}

int32_t MessageAssembler::DataRoom() {
    const size_t room = m_pRecvBuffer.RoomAt(static_cast<size_t>(m_nRecvBufferPos));
    return static_cast<int32_t>(std::min<size_t>(room, static_cast<size_t>(m_nDataLength - m_nRecvBufferPos)));
}

void MessageAssembler::ExpectRestOfData() {
    // Only into what the buffer holds: a growth (and its failure) belongs to the next receive.
    const auto pos = static_cast<size_t>(m_nRecvBufferPos);
    const auto room =
        static_cast<int32_t>(std::min<size_t>(m_pRecvBuffer.HeldFrom(pos), static_cast<size_t>(m_nDataLength) - pos));
    if (room > 0) port_.ExpectNextReceive(m_pRecvBuffer.At(pos), room);
}

int32_t MessageAssembler::RecvDataField() {
    const int32_t room = DataRoom();
    if (room == 0) {
        RecvBufferNotHeld(static_cast<int64_t>(m_pRecvBuffer.NextSize()));
        return kRefusedLength;
    }
    int32_t r = port_.Receive(m_pRecvBuffer.At(static_cast<size_t>(m_nRecvBufferPos)), room);
    if (r < 0) {
        return ReceiveFailed(port_.LastError(), log_, u"RecvDataField",
                             u"RecvDataField> (%s:%d) WSAEWOULDBLOCK, Return 0");
    }
    if (r == 0) {
        Write(kLogError, u"RecvDataField> (%s:%d) Receive() Return 0");
        return kReceivePeerClosed;
    }
    Write(kLogInfo, u"RecvDataField> (%s:%d) After Call Receive(), nRecvDataLength = %d", r);
    m_nRecvBufferPos += r;
    if (m_nRecvBufferPos == m_nDataLength) {
        Write(kLogDebug, u"RecvDataField> (%s:%d) Recv Data Length = %d", r);
        log_.Log().WriteHexDump(m_nDataLength, m_pRecvBuffer.At(0));
        Write(kLogInfo, u"RecvDataField> (%s:%d) Call FireRecvData()");
        port_.HandOverMessageBlock(m_nDataLength, m_pRecvBuffer.Take());  // the store keeps the block
        ResetRecvBuffer();
    } else {
        Write(kLogDebug, u"RecvDataField> (%s:%d) Part of Data Received, %d/%d", m_nRecvBufferPos, m_nDataLength);
        ExpectRestOfData();
    }
    Write(kLogInfo, u"RecvDataField> (%s:%d) Return, nRecvDataLength = %d", r);
    return r;
}

// A partly read length field is kept, since m_nLengthFieldBufferPos is not touched here.
void MessageAssembler::FreeRecvBuffer() {
    if (!m_pRecvBuffer) return;
    ResetRecvBuffer();
}

void MessageAssembler::ResetRecvBuffer() {
    Write(kLogInfo, u"FreeRecvBuffer> (%s:%d) Free m_pRecvBuffer, Set m_pRecvBuffer = NULL");
    m_pRecvBuffer.Reset();
    Write(kLogInfo, u"FreeRecvBuffer> (%s:%d) Set m_nRecvBufferPos = 0, m_nDataLength = 0");
    m_nRecvBufferPos = 0;
    m_nDataLength = 0;
}

// No receive may follow, because RecvLengthField would have no buffer to write to. The session's
// destructor therefore closes the session first. A second call finds both pointers empty and does
// nothing.
void MessageAssembler::ReleaseBuffers() {
    FreeRecvBuffer();
    if (!m_pLengthFieldBuffer) return;
    // Kept as is: the session destructor's prefix; only the destructor runs this.
    Write(kLogInfo, u"~CNTcpCltSocket> (%s:%d) Free Length Field Buffer.");
    m_pLengthFieldBuffer.reset();
}

}  // namespace nerlo
