// The receive side of one WebSocket session over its SessionPort: the receive
// notification chooses the HTTP phase or the frame phase and closes the
// session (with the closed event) when a reader fails. Knows no socket, so
// tests and fuzzers drive it with recorded bytes.
#pragma once

#include <cstdint>

#include "server_core/session_log.h"
#include "websocket_server/frame_reader.h"
#include "websocket_server/http_request_reader.h"
#include "websocket_server/session_port.h"

namespace nerlo {

class WebSockProtocol {
  public:
    WebSockProtocol(SessionPort& port, const SessionLog& log, uint64_t nMaxMessageLength = kMaxWebSockMessageLength)
        : port_(port), log_(log), http_(port, log, nMaxMessageLength), frames_(port, log, nMaxMessageLength) {}

    // One receive notification: exactly one receive call.
    void OnReceive(int32_t nErrorCode);
    // The upgrade succeeded; the next receive reads a frame header.
    void EnterFramePhase();
    // What every CloseSession drops: the message in progress, the HTTP request
    // and body, and an unfinished frame payload (without a line).
    void ReleaseSessionBuffers();

    // The peer has part of a unit in: the handshake (from the accept on, until it
    // is answered), a frame, or a fragmented message.
    bool InsideMessage() const { return m_nHandShakeFlag == 0 || frames_.InsideMessage(); }
    // A stalled peer: in the frame phase a close frame 1008 goes first; then the
    // session is closed with the closed event.
    void CloseStalled();

    int32_t HandShakeFlag() const { return m_nHandShakeFlag; }
    const HttpRequestReader& Http() const { return http_; }
    const FrameReader& Frames() const { return frames_; }

  private:
    SessionPort& port_;
    SessionLog log_;
    int32_t m_nHandShakeFlag = 0;
    HttpRequestReader http_;
    FrameReader frames_;
};

}  // namespace nerlo
