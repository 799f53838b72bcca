#include "websocket_server/websock_protocol.h"

namespace nerlo {

void WebSockProtocol::OnReceive(int32_t nErrorCode) {
    if (nErrorCode != 0) {
        m_log.Write(kLogInfo, u"OnReceive> (%s:%d) OnReceive() Funcation is Called, nErrorCode = %d", nErrorCode);
        m_log.Log().LogLastErrorText();
        m_port.CloseSession(1);
        return;
    }
    m_log.Write(kLogInfo, u"OnReceive> (%s:%d) m_nHandShakeFlag = %d", m_nHandShakeFlag);
    if (m_nHandShakeFlag == 0) {
        const bool body = m_http.CollectingBody();
        const int32_t result = body ? m_http.RecvHttpBodyPart() : m_http.RecvHttpHeaderPart();
        if (result < 0) {
            m_log.Write(kLogInfo,
                        body ? u"OnReceive> (%s:%d) RecvDataPart() Fail, RetVal = %d"
                             : u"OnReceive> (%s:%d) RecvHeaderPart() Fail, RetVal = %d",
                        result);
            m_port.CloseSession(1);
        }
        return;
    }
    const int32_t result =
        m_frames.ReadingPayload() ? m_frames.RecvWebSockBodyPart() : m_frames.RecvWebSockHeaderPart();
    if (result < 0) {
        m_log.Write(kLogInfo, u"OnReceive> (%s:%d) RecvWebSockHeaderPart() Fail, RetVal = %d", result);
        m_port.CloseSession(1);
    }
}

void WebSockProtocol::EnterFramePhase() {
    m_nHandShakeFlag = 1;
    m_frames.StartNextFrame();
}

void WebSockProtocol::ReleaseSessionBuffers() {
    m_frames.FreeChainDataBuffer();
    m_http.FreeHttpRecvBuffer();
}

void WebSockProtocol::ReleaseAllBuffers() {
    ReleaseSessionBuffers();
    m_frames.DiscardWebSockRecvBuffer();
}

}  // namespace nerlo
