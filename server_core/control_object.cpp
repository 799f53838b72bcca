#include "server_core/control_object.h"

#include "platform/text/utf.h"
#include "server_core/event_blocks.h"

namespace nerlo {

CNerloSvrCtrl::CNerloSvrCtrl(const ServerProfile& profile, const char16_t* pSvrName, NP_HWND hNotifyWnd,
                             SessionFactory factory)
    : profile_(profile),
      m_strSvrName(Utf16View(pSvrName)),
      m_hNotifyWnd(hNotifyWnd),
      sessionFactory_(std::move(factory)) {}

CNerloSvrCtrl::~CNerloSvrCtrl() {
    const char16_t* op = profile_.teardownOperation;
    TranMap.DiscardAll(op);
    if (m_pNTcpServerSock) {
        WriteLog(kLogDebug, u"%s> Delete m_pNTcpServerSock.", op);
        m_pNTcpServerSock.reset();
    }
    if (m_pMyLog) {
        WriteLog(kLogInfo, profile_.terminateLine);
        WriteLog(kLogDebug, u"%s> Delete m_pMyLog.", op);
        m_pMyLog.reset();
    }
}

bool CNerloSvrCtrl::InitCommon(int32_t nSendTimeout, int16_t nLogFlag, const char16_t* pLogPath,
                               const char16_t* pLogFileName, const char16_t* pLogLevel, int16_t nLogEncodeFlag) {
    if (m_nInitFlag == 1) return false;
    m_nInitFlag = 1;
    if (!m_pMyLog) {
        m_pMyLog = std::make_unique<CMyLog>();
        if (pLogPath && pLogFileName && pLogLevel)
            m_pMyLog->ConfigureLog(pLogPath, pLogFileName, pLogLevel, nLogEncodeFlag);
    }
    // Written while the flag still has its creation value, so switching off at Init leaves this line.
    WriteLog(kLogInfo, u"SetLogFlag> Set Log Flag = %d", nLogFlag);
    m_pMyLog->SetLogFlag(nLogFlag);
    m_pNTcpServerSock = std::make_unique<CNTcpSvrSocket>(*this, *m_pMyLog, sessionFactory_);
    WriteLog(kLogError, u"SetSendTimeout> nSendTimeout = %d", nSendTimeout);
    if (nSendTimeout > 0) m_nSendTimeout = nSendTimeout;
    return true;
}

uint16_t CNerloSvrCtrl::Start(int32_t nBindPortNo) {
    if (m_nInitFlag == 0) return kNotInitialised;
    return static_cast<uint16_t>(m_pNTcpServerSock->StartServerSocket(nBindPortNo));
}

uint16_t CNerloSvrCtrl::Stop(int16_t nCloseSessionFlag, int16_t nFireEventFlag) {
    if (m_nInitFlag == 0) return kNotInitialised;
    m_pNTcpServerSock->StopServerSocket(nCloseSessionFlag, nFireEventFlag);
    return 0;
}

uint16_t CNerloSvrCtrl::SetSendTimeout(int32_t nSendTimeout) {
    WriteLog(kLogError, u"SetSendTimeout> nSendTimeout = %d", nSendTimeout);
    if (nSendTimeout < 1) return NERLO_SET_BAD_VALUE;
    m_nSendTimeout = nSendTimeout;
    return 0;
}

uint16_t CNerloSvrCtrl::SetLogFlag(int16_t nLogFlag) {
    if (!m_pMyLog) return kNotInitialised;
    WriteLog(kLogInfo, u"SetLogFlag> Set Log Flag = %d", nLogFlag);
    m_pMyLog->SetLogFlag(nLogFlag);
    return 0;
}

uint16_t CNerloSvrCtrl::SetBindPortNo(int32_t nBindPortNo) {
    if (m_nInitFlag == 0) return kNotInitialised;
    if (nBindPortNo < 1) {
        WriteLog(kLogDebug, u"SetBindPortNo> Invalid Port Number, PortNo = %d", nBindPortNo);
        return NERLO_SET_BAD_PORT;
    }
    m_pNTcpServerSock->SetBindPortNo(nBindPortNo);
    return 0;
}

int32_t CNerloSvrCtrl::GetSessionCount() {
    if (m_nInitFlag == 0 || !m_pNTcpServerSock) return 0;
    return m_pNTcpServerSock->CountOpenSessions();
}

bool CNerloSvrCtrl::HasNotifyWindow() const {
    return m_hNotifyWnd != 0 && np_IsWindow(m_hNotifyWnd);
}

void CNerloSvrCtrl::PostSessionEvent(uint32_t message, const CNTcpCltSocket& session) {
    if (!HasNotifyWindow()) return;
    const SessionEventFields fields{HandleValue(), m_strSvrName, session.RemoteIpAddr(), session.RemotePortNo(),
                                    session.SocketKey()};
    PostEventBlock(m_hNotifyWnd, message, MakeSessionEventBlock(fields, GetSessionCount()));
}

void CNerloSvrCtrl::HandleSessionConnectedEvent(CNTcpCltSocket& session) {
    WriteLog(kLogInfo, u"HandleSessionConnectedEvent> pRemoteIpAddr = %s, nRemotePortNo = %d, nSocketKey = %I64u",
             session.RemoteIpAddr(), session.RemotePortNo(), session.SocketKey());
    WriteLog(kLogInfo, u"HandleSessionConnectedEvent> Call FireSessionConnected()");
    PostSessionEvent(profile_.connectedMessage, session);
}

void CNerloSvrCtrl::HandleSessionClosedEvent(CNTcpCltSocket& session) {
    WriteLog(kLogInfo, u"HandleSessionClosedEvent> pRemoteIpAddr = %s, nRemotePortNo = %d, nSocketKey = %I64u",
             session.RemoteIpAddr(), session.RemotePortNo(), session.SocketKey());
    WriteLog(kLogInfo, u"HandleSessionClosedEvent> Call FireSessionClosed()");
    PostSessionEvent(profile_.closedMessage, session);
}

int32_t CNerloSvrCtrl::HandleRecvDataEvent(const std::u16string& pRemoteIpAddr, uint32_t nRemotePortNo,
                                           CNTcpCltSocket& session, int32_t length, const void* data) {
    std::u16string key;
    const int32_t stored =
        TranMap.StoreData(profile_.recvDataOperation, length, data, key, session.Unfetched().MarkOne());
    if (stored == 0) PostRecvDataEvent(pRemoteIpAddr, nRemotePortNo, session, length, key);
    return stored;
}

int32_t CNerloSvrCtrl::HandleRecvDataEvent(const std::u16string& pRemoteIpAddr, uint32_t nRemotePortNo,
                                           CNTcpCltSocket& session, int32_t length, HeapBlock message) {
    std::u16string key;
    const int32_t stored =
        TranMap.StoreData(profile_.recvDataOperation, length, std::move(message), key, session.Unfetched().MarkOne());
    if (stored == 0) PostRecvDataEvent(pRemoteIpAddr, nRemotePortNo, session, length, key);
    return stored;
}

void CNerloSvrCtrl::PostRecvDataEvent(const std::u16string& pRemoteIpAddr, uint32_t nRemotePortNo,
                                      const CNTcpCltSocket& session, int32_t length, const std::u16string& key) {
    WriteLog(kLogInfo, u"%s> Call FireRecvData()", profile_.recvDataOperation);
    if (!HasNotifyWindow()) return;
    const SessionEventFields fields{HandleValue(), m_strSvrName, pRemoteIpAddr, nRemotePortNo, session.SocketKey()};
    PostEventBlock(m_hNotifyWnd, profile_.recvDataMessage, MakeRecvDataEventBlock(fields, length, key));
}

void CNerloSvrCtrl::FireSocketError(int32_t nErrorCode, std::u16string_view text) {
    if (profile_.socketErrorMessage == 0 || !HasNotifyWindow()) return;
    PostEventBlock(m_hNotifyWnd, profile_.socketErrorMessage,
                   MakeSocketErrorEventBlock(HandleValue(), m_strSvrName, nErrorCode, text, GetSessionCount()));
}

}  // namespace nerlo
