// CTcpCltSocket: the session of the TCP library. Messages travel as a decimal
// length field of the server's width followed by the text bytes; reception is
// the MessageAssembler's, sending is here. The common part (identity, closing,
// OnClose with its closed event before the socket-error event) is CNTcpCltSocket's.
//
//   int32_t code = session.SendData(u"hello");   // 0, or 2 to 6 (see SendData)
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "server_core/base_session.h"
#include "server_core/receive_step.h"
#include "tcp_server/message_assembler.h"

namespace nerlo {

class CNTcpSvrSocket;

// SendData results.
enum TcpSendResult : int32_t {
    kSendDone = 0,
    kSendInvalidParameter = 2,   // text absent or empty, nothing sent
    kSendSocketInvalid = 3,      // session closed, nothing sent
    kSendLengthFieldFailed = 4,  // the length field did not go out whole
    kSendDataFieldFailed = 5,    // the data field did not go out whole
    kSendLengthTooLong = 6,      // the length value needs more digits than the width, nothing sent
};

class CTcpCltSocket final : public CNTcpCltSocket, private ReceivePort {
  public:
    // Takes the listener's length-field width and inclusion flag.
    explicit CTcpCltSocket(CNTcpSvrSocket& listener);
    // Closes without an event if still open, then releases the buffers.
    ~CTcpCltSocket() override;

    // Data waiting (0): every complete message is stored and announced. An error
    // code posts the socket-error event, then closes with the closed event.
    void OnReceive(int nErrorCode) override;

    // One message: the length field and the text in the wire encoding in one
    // write, within the send time-out (or queued). When a send failed after
    // putting bytes on the wire, the peer's stream can no longer be framed: the
    // session is closed with the closed event (the result still says which
    // field failed). A message the queue limit refuses ends the session too (4).
    int32_t SendData(const char16_t* pSendData) override;

    // Bytes of the parts handed to the platform (or queued), or -1 on a send
    // error other than would-block; while the platform would block it waits for
    // room in the send buffer, at most about the server's send time-out.
    // nHandedOver gets the bytes handed over in every case.
    int32_t SendRawData(std::span<const SendPart> parts, int32_t& nHandedOver);

  private:
    // ReceivePort, for the message assembler.
    int32_t Receive(void* buffer, int32_t length) override;
    void ExpectNextReceive(uint8_t* buffer, int32_t length) override { AsyncSocket::ExpectNextReceive(buffer, length); }
    int32_t LastError() const override;
    void HandOverMessage(int32_t length, const uint8_t* data) override;
    void HandOverMessageBlock(int32_t length, HeapBlock message) override;
    // Part of a length field or a data field is in.
    bool InsideMessage() const override;

    // Sets m_strLastError from a "(%s:%d) ..." format and logs it as "SendData> %s".
    template <class... Values>
    void SendFailed(const char16_t* format, Values... values);

    MessageAssembler assembler_;
    std::u16string m_strLastError;  // text of the last send failure, as logged
};

// The listener's session factory: a new session for one accept, nullptr without memory.
std::unique_ptr<CNTcpCltSocket> MakeTcpSession(CNTcpSvrSocket& listener);

}  // namespace nerlo
