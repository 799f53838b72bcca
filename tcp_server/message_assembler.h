// Reassembles length-prefixed messages from a session's byte stream. Each receive
// asks for exactly the bytes still missing from the current field, so no byte of
// the following message is read into the current one. The data buffer is
// started as soon as the length is known and grows as the bytes arrive
// (ArrivingBlock), so a length the peer only claims is never reserved. A length
// over the host's maximum message size ends the session before any allocation.
//
//   MessageAssembler assembler(port, sessionLog, W, nLenIncFlag, nMaxMessageSize);
//   if (assembler.RecvEventProcess() == AssemblyOutcome::CloseSession) CloseSession(1);
//
// Every line goes to the session's log with "(%s:%d)" filled from the peer name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "server_core/arriving_block.h"
#include "server_core/heap_block.h"
#include "server_core/receive_step.h"
#include "server_core/session_log.h"

namespace nerlo {

enum class AssemblyOutcome {
    Drained,       // nothing more waits; a partial message stays buffered
    CloseSession,  // receive error, peer closed, invalid length or no memory
};

class MessageAssembler {
  public:
    // Reads from port; each message handed over has a NUL byte after its bytes.
    // nMaxMessageSize: the longest data field taken (0: no limit of its own).
    MessageAssembler(ReceivePort& port, SessionLog log, int32_t nLengthFieldLength, int32_t nLenIncFlag,
                     uint32_t nMaxMessageSize = 0);
    MessageAssembler(const MessageAssembler&) = delete;
    MessageAssembler& operator=(const MessageAssembler&) = delete;

    // Reads and delivers every complete message waiting, in order.
    AssemblyOutcome RecvEventProcess();

    // A length field that announces no data or more than the maximum message
    // size, or no memory for the data buffer.
    static constexpr int32_t kRefusedLength = -4;

    // > 0 bytes received, kReceiveWouldBlock (0), kReceiveFailed, kReceivePeerClosed
    // or kRefusedLength.
    int32_t RecvLengthField();
    // > 0 bytes received, kReceiveWouldBlock (0), kReceiveFailed, kReceivePeerClosed
    // or kRefusedLength (no memory to grow the data buffer).
    int32_t RecvDataField();

    // Drops the message being received, back to reading a length field.
    void FreeRecvBuffer();
    // FreeRecvBuffer and the length-field buffer, at the session's destruction.
    void ReleaseBuffers();

    int32_t DataLength() const { return m_nDataLength; }
    // Part of a length field or of a data field is in.
    bool InsideMessage() const { return m_nLengthFieldBufferPos > 0 || m_nDataLength > 0; }
    int32_t LengthFieldLength() const { return m_nLengthFieldLength; }
    int32_t LenIncFlag() const { return m_nLenIncFlag; }

  private:
    // The log's "(%s:%d)" lines with the peer name and up to two values.
    template <class... Values>
    void Write(int32_t level, const char16_t* format, Values... values);
    bool AllocRecvBuffer();
    // The malloc line and error text of a data buffer of nSize bytes not held.
    void RecvBufferNotHeld(int64_t nSize);
    // Bytes the next data receive may take (the buffer grown when full); 0 when it cannot grow.
    int32_t DataRoom();
    // Tells the port where the next data receive goes.
    void ExpectRestOfData();
    // The lines and positions of a freed data buffer (also after it went to the store).
    void ResetRecvBuffer();

    ReceivePort& port_;
    SessionLog log_;

    int32_t m_nRecvBufferPos = 0;
    ArrivingBlock m_pRecvBuffer;
    const int32_t m_nLenIncFlag;
    const int32_t m_nLengthFieldLength;
    int32_t m_nLengthFieldBufferPos = 0;
    std::unique_ptr<char[]> m_pLengthFieldBuffer;
    int32_t m_nDataLength = 0;
    const uint32_t maxMessageSize_;
};

}  // namespace nerlo
