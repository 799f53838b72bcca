// Reassembles length-prefixed messages from a session's byte stream. Each receive
// asks for exactly the bytes still missing from the current field, so no byte of
// the following message is read into the current one; the data buffer is
// allocated, zero-filled, once per message as soon as its length is known.
//
//   MessageAssembler assembler(link, log, m_strRemoteIpAddr, m_nRemotePortNo, W, nLenIncFlag);
//   if (assembler.RecvEventProcess() == AssemblyOutcome::CloseSession) CloseSession(1);
//
// Every line goes to the session's log with "(%s:%d)" filled from the peer name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "server_core/heap_block.h"

namespace nerlo {

class CMyLog;

// What the assembler reads from and hands complete messages to.
class FramingLink {
  public:
    // Bytes read (> 0), 0 at the end of the stream, -1 on error with ReadError().
    virtual int ReadBytes(void* buffer, int length) = 0;
    virtual int ReadError() const = 0;
    // One complete message; the bytes stay the assembler's.
    virtual void DeliverMessage(int32_t length, const char* data) = 0;

  protected:
    ~FramingLink() = default;
};

enum class AssemblyOutcome {
    Drained,       // nothing more waits; a partial message stays buffered
    CloseSession,  // receive error, peer closed, invalid length or no memory
};

class MessageAssembler {
  public:
    MessageAssembler(FramingLink& link, CMyLog& log, const std::u16string& remoteIpAddr, const uint32_t& remotePortNo,
                     int32_t nLengthFieldLength, int32_t nLenIncFlag);
    MessageAssembler(const MessageAssembler&) = delete;
    MessageAssembler& operator=(const MessageAssembler&) = delete;

    // Reads and delivers every complete message waiting, in order.
    AssemblyOutcome RecvEventProcess();

    // > 0 bytes received, 0 nothing waiting, -1 receive error, -2 peer closed,
    // -4 invalid length or no memory for the data buffer.
    int32_t RecvLengthField();
    // > 0 bytes received, 0 nothing waiting, -1 receive error, -2 peer closed.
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
    // After a failed receive: 0 when nothing is waiting, else -1 (both logged).
    int32_t ReceiveFailed(const char16_t* wouldBlockLine, const char16_t* failLine);
    bool AllocRecvBuffer();

    FramingLink& m_link;
    CMyLog& m_log;
    const std::u16string& m_strRemoteIpAddr;
    const uint32_t& m_nRemotePortNo;

    int32_t m_nRecvBufferPos = 0;
    HeapBlock m_pRecvBuffer;
    const int32_t m_nLenIncFlag;
    const int32_t m_nLengthFieldLength;
    int32_t m_nLengthFieldBufferPos = 0;
    std::unique_ptr<char[]> m_pLengthFieldBuffer;
    int32_t m_nDataLength = 0;
};

}  // namespace nerlo
