// CWebSockCltSocket: the WebSocket form of a client session. Its receive
// notifications run the HTTP phase and then the frame phase (WebSockProtocol);
// it sends frames for the host (text, ping, close) and for the protocol
// (pong and close replies, handshake responses) within the server's send
// time-out.
//
// A frame that went out only in part leaves the client's stream unreadable,
// so such a send also closes the session with the closed event; a send that
// put nothing on the wire leaves the session open. With queued sends a frame
// the queue limit refuses, or a queue that stalls for the send time-out, ends
// the session the same way.
#pragma once

#include <cstdint>
#include <memory>

#include "nerlo/server_results.h"
#include "server_core/base_session.h"
#include "server_core/listener.h"
#include "websocket_server/session_port.h"
#include "websocket_server/websock_protocol.h"

namespace nerlo {

// The close status this side sends: 1000, CLOSE_NORMAL.
inline constexpr int32_t kCloseNormal = 1000;

// What a frame send gives; the sends by key and the pings hand it to the host.
enum WebSocketSendResult : int32_t {
    kFrameSent = NERLO_DONE,
    kFrameSocketClosed = NERLO_SEND_SESSION_CLOSED,
    kFrameNotSentCompletely = NERLO_SEND_INCOMPLETE,
};

class CWebSockCltSocket : public CNTcpCltSocket, private SessionPort {
  public:
    explicit CWebSockCltSocket(CNTcpSvrSocket& listener);
    // Closes without the closed event and releases every buffer left.
    ~CWebSockCltSocket() override;

    void OnReceive(int nErrorCode) override;

    // One text frame: kFrameSent, kFrameSocketClosed or kFrameNotSentCompletely.
    int32_t SendData(const char16_t* pSendData) override;
    // A ping with the payload "PING"; SendData's result.
    int32_t SendPingFrame();
    // A close frame with status 1000 and no reason; the socket stays open until
    // the client answers. Marks this side as the one that sent the first close.
    void SendCloseFrame();

    int32_t HandShakeFlag() const { return protocol_.HandShakeFlag(); }
    int32_t SendCloseFrameFlag() const override { return m_nSendCloseFrameFlag; }

    // The common close (socket, closed event, buffers); also the readers' close.
    int32_t CloseSession(int16_t nFireEventFlag) override;

  private:
    // SessionPort, for the protocol readers.
    int32_t Receive(void* buffer, int32_t length) override;
    void ExpectNextReceive(uint8_t* buffer, int32_t length) override { AsyncSocket::ExpectNextReceive(buffer, length); }
    int32_t LastError() const override;
    int32_t SendRawData(int32_t length, const uint8_t* data) override;
    int32_t SendData(uint32_t opcode, int32_t byteLength, const uint8_t* bytes, const char16_t* text) override;
    void HandleSessionConnectedEvent() override;
    void EnterFramePhase() override;
    void HandOverMessage(int32_t length, const uint8_t* data) override;
    void HandOverMessageBlock(int32_t length, HeapBlock message) override;

    void ReleaseProtocolBuffers() override;
    bool InsideMessage() const override;
    void CloseStalled() override;
    int32_t SendTimeout() const;

    WebSockProtocol protocol_;
    bool originFiled_ = false;  // np_GetSessionOrigin knows this session's Origin
    int32_t m_nSendCloseFrameFlag = 0;
};

// The session factory of the WebSocket library.
std::unique_ptr<CNTcpCltSocket> MakeWebSockSession(CNTcpSvrSocket& listener);

}  // namespace nerlo
