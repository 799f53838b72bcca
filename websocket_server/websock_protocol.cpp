/*
 * Routes each receive notification of a session to the HTTP reader or the frame reader, depending
 * on m_nHandShakeFlag. The flag starts at 0 and EnterFramePhase sets it to 1; nothing here sets it
 * back. A negative result from a reader closes the session through the port.
 */
#include "websocket_server/websock_protocol.h"

namespace nerlo {

void WebSockProtocol::OnReceive(int32_t nErrorCode) {
    if (nErrorCode != 0) {
        // Kept as is: "Funcation", the spelling that existing log readers match.
        log_.Write(kLogInfo, u"OnReceive> (%s:%d) OnReceive() Funcation is Called, nErrorCode = %d", nErrorCode);
        log_.Log().LogLastErrorText();
        port_.CloseSession(1);
        return;
    }
    log_.Write(kLogInfo, u"OnReceive> (%s:%d) m_nHandShakeFlag = %d", m_nHandShakeFlag);
    if (m_nHandShakeFlag == 0) {
        // Sampled before the read, so the failure line names the part that was attempted even if
        // the read changes the reader's state.
        const bool body = http_.CollectingBody();
        const int32_t result = body ? http_.RecvHttpBodyPart() : http_.RecvHttpHeaderPart();
        if (result < 0) {
            log_.Write(kLogInfo,
                       body ? u"OnReceive> (%s:%d) RecvDataPart() Fail, RetVal = %d"
                            : u"OnReceive> (%s:%d) RecvHeaderPart() Fail, RetVal = %d",
                       result);
            port_.CloseSession(1);
        }
        // A handshake completed by this read does not fall through to the frame reader, which
        // waits for the next notification.
        return;
    }
    const int32_t result = frames_.ReadingPayload() ? frames_.RecvWebSockBodyPart() : frames_.RecvWebSockHeaderPart();
    if (result < 0) {
        log_.Write(kLogInfo, u"OnReceive> (%s:%d) RecvWebSockHeaderPart() Fail, RetVal = %d", result);
        port_.CloseSession(1);
    }
}

void WebSockProtocol::EnterFramePhase() {
    m_nHandShakeFlag = 1;
    frames_.StartNextFrame();
}

void WebSockProtocol::CloseStalled() {
    // Before the upgrade the peer does not speak frames yet, so a stalled handshake is closed
    // without one.
    if (m_nHandShakeFlag == 1) frames_.SendCloseStatus(kClosePolicyViolation);
    port_.CloseSession(1);
}

void WebSockProtocol::ReleaseSessionBuffers() {
    frames_.FreeChainDataBuffer();
    http_.FreeHttpRecvBuffer();
    frames_.DiscardWebSockRecvBuffer();
}

}  // namespace nerlo
