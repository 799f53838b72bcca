// Reassembles length-prefixed messages from a session's byte stream. Each receive
// asks for exactly the bytes still missing from the current field, so no byte of
// the following message is read into the current one; the data buffer is
// allocated, zero-filled, once per message as soon as its length is known.
//
//   MessageAssembler assembler(port, sessionLog, W, nLenIncFlag);
//   if (assembler.RecvEventProcess() == AssemblyOutcome::CloseSession) CloseSession(1);
//
// Every line goes to the session's log with "(%s:%d)" filled from the peer name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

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
    MessageAssembler(ReceivePort& port, SessionLog log, int32_t nLengthFieldLength, int32_t nLenIncFlag);
    MessageAssembler(const MessageAssembler&) = delete;
    MessageAssembler& operator=(const MessageAssembler&) = delete;

    // Reads and delivers every complete message waiting, in order.
    AssemblyOutcome RecvEventProcess();

    // A length field that announces no data, or no memory for the data buffer.
    static constexpr int32_t kRefusedLength = -4;

    // > 0 bytes received, kReceiveWouldBlock (0), kReceiveFailed, kReceivePeerClosed
    // or kRefusedLength.
    int32_t RecvLengthField();
    // > 0 bytes received, kReceiveWouldBlock (0), kReceiveFailed or kReceivePeerClosed.
    int32_t RecvDataField();

    // Drops the message being received, back to reading a length field.
    void FreeRecvBuffer();
    // FreeRecvBuffer and the length-field buffer, at the session's destruction.
    void ReleaseBuffers();

    int32_t DataLength() const { return m_nDataLength; }
    int32_t LengthFieldLength() const { return m_nLengthFieldLength; }
    int32_t LenIncFlag() const { return m_nLenIncFlag; }

  private:
    // The log's "(%s:%d)" lines with the peer name and up to two values.
    template <class... Values>
    void Write(int32_t level, const char16_t* format, Values... values);
    bool AllocRecvBuffer();
    // The lines and positions of a freed data buffer (also after it went to the store).
    void ResetRecvBuffer();

    ReceivePort& port_;
    SessionLog log_;

    int32_t m_nRecvBufferPos = 0;
    HeapBlock m_pRecvBuffer;
    const int32_t m_nLenIncFlag;
    const int32_t m_nLengthFieldLength;
    int32_t m_nLengthFieldBufferPos = 0;
    std::unique_ptr<char[]> m_pLengthFieldBuffer;
    int32_t m_nDataLength = 0;
};

}  // namespace nerlo
