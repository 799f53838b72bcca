#include "server_core/listener.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "nerlo/platform.h"
#include "platform/runtime/npx.h"
#include "platform/text/utf.h"
#include "server_core/log_writer.h"
#include "server_core/server_profile.h"
#include "server_core/session_owner.h"

namespace nerlo {
namespace {

// Every deletion closes the session quietly first.
void DeleteSession(std::unique_ptr<CNTcpCltSocket>& session) {
    if (!session) return;
    session->CloseSession(0);
    session.reset();
}

}  // namespace

CNTcpSvrSocket::CNTcpSvrSocket(SessionOwner& svr, CMyLog& log, SessionFactory factory)
    : m_pSvr(&svr), m_pLog(&log), sessionFactory_(std::move(factory)) {}

CNTcpSvrSocket::~CNTcpSvrSocket() {
    StopServerSocket(1, 0);
}

const ServerProfile& CNTcpSvrSocket::Profile() const {
    return m_pSvr->Profile();
}

uint32_t CNTcpSvrSocket::BoundPortNo() const {
    std::u16string address;
    uint32_t port = 0;
    return GetSockName(address, port) ? port : 0;
}

int32_t CNTcpSvrSocket::StartServerSocket(int32_t nBindPortNo) {
    const ServerProfile& profile = Profile();
    startCalled_ = true;
    TakeSessionLimits();
    if (profile.startVersionLine) m_pLog->WriteLog(kLogDebug, profile.startVersionLine);
    if (nBindPortNo != 0) {
        m_nBindPortNo = nBindPortNo;
        m_pLog->WriteLog(kLogDebug, u"StartServerSocket> Set m_nBindPortNo = %d", m_nBindPortNo);
    }
    if (m_nBindPortNo == 0) {
        m_pLog->WriteLog(kLogError, u"StartServerSocket> Bind Port is Not Set, m_nBindPortNo = %d", m_nBindPortNo);
        return NERLO_START_NO_PORT;
    }
    // A socket that listens on another port cannot be bound again: the requested
    // port gets a new socket. The same port again reuses the socket as it is.
    if (IsOpen()) {
        const uint32_t boundPortNo = BoundPortNo();
        if (boundPortNo != 0 && boundPortNo != static_cast<uint32_t>(m_nBindPortNo)) {
            m_pLog->WriteLog(kLogInfo, u"StartServerSocket> Close Socket Bound To Port %d, m_nBindPortNo = %d",
                             boundPortNo, m_nBindPortNo);
            Close();
        }
    }
    if (!IsOpen()) {
        if (!Create()) {
            m_pLog->WriteLog(kLogError, u"StartServerSocket> socket() Fail, ErrCode = %d", LastError());
            m_pLog->LogLastErrorText();
            return NERLO_START_NO_SOCKET;
        }
        m_pLog->WriteLog(kLogInfo, u"StartServerSocket> socket() Success");
        if (Attach()) {
            m_pLog->WriteLog(kLogInfo, u"StartServerSocket> Attach() Success");
        } else {
            m_pLog->WriteLog(kLogError, u"StartServerSocket> Attach() Fail, ErrCode = %d", LastError());
            m_pLog->LogLastErrorText();
        }
    }
    if (SetReuseAddress()) {
        m_pLog->WriteLog(profile.reuseAddressSuccessLevel, u"StartServerSocket> SetSockOpt(SO_REUSEADDR) Success");
    } else {
        m_pLog->WriteLog(kLogError, u"StartServerSocket> SetSockOpt(SO_REUSEADDR) Fail, ErrCode = %d", LastError());
        m_pLog->LogLastErrorText();
    }
    const bool bound = Bind(static_cast<uint32_t>(m_nBindPortNo));
    if (bound) {
        m_pLog->WriteLog(kLogInfo, u"StartServerSocket> Bind(%d) Success", m_nBindPortNo);
    } else {
        m_pLog->WriteLog(kLogError, u"StartServerSocket> Bind(%d) Fail, ErrCode = %d", m_nBindPortNo, LastError());
        m_pLog->LogLastErrorText();
    }
    // Listening on an unbound socket would succeed here on a port picked by the
    // system, so a failed bind is reported as the failed listen (with the bind's
    // code), unless the socket is still bound from an earlier start.
    if ((!bound && BoundPortNo() == 0) || !Listen(kMaxListenBacklog)) {
        m_pLog->WriteLog(kLogInfo, profile.listenFailFormat, LastError());
        m_pLog->LogLastErrorText();
        // A socket that neither listens nor connects reports a hang-up to the
        // loop, which would drop its notifications; the next start makes a new one.
        Close();
        return NERLO_START_LISTEN_FAILED;
    }
    m_pLog->WriteLog(kLogDebug, u"StartServerSocket> Listen() Success");
    return NERLO_DONE;
}

int32_t CNTcpSvrSocket::StopServerSocket(int16_t nCloseSessionFlag, int16_t nFireEventFlag) {
    // A listener that no start ever reached has nothing to close and writes no line about it.
    if (Profile().stopWritesCloseLine && startCalled_) {
        m_pLog->WriteLog(kLogError, u"StopServerSocket> Call Close, m_nBindPortNo = %d", m_nBindPortNo);
    }
    Close();
    if (nCloseSessionFlag != 1) return 0;
    DeleteAllSessions(nFireEventFlag);
    return 0;
}

void CNTcpSvrSocket::DeleteAllSessions(int16_t nFireEventFlag) {
    std::lock_guard lock(m_csCltSocket);
    // Entries stay in place (nulled) until the end, so the closed events of the
    // sessions still to come count them.
    for (auto& session : m_listCltSocket) {
        if (!session) continue;
        session->CloseSession(nFireEventFlag);
        index_.Remove(*session);
        DeleteSession(session);
    }
    m_listCltSocket.clear();
    index_.Clear();
}

void CNTcpSvrSocket::OnAccept(int nErrorCode) {
    if (nErrorCode != 0) {
        if (Profile().socketErrorMessage != 0) m_pSvr->FireSocketError(nErrorCode, u"Failed OnAccept");
        m_pLog->WriteLog(kLogInfo, u"OnAccept> OnAccept() Function is Called, nErrorCode = %d", nErrorCode);
        m_pLog->LogLastErrorText();
        return;
    }
    ClearClosedSocket();
    std::unique_ptr<CNTcpCltSocket> session = sessionFactory_ ? sessionFactory_(*this) : nullptr;
    if (!session) {
        m_pLog->WriteLog(kLogError, u"OnAccept> Can't Create Client Socket");
        return;
    }
    if (!Accept(*session)) {
        m_pLog->WriteLog(kLogInfo, u"OnAccept> Accept() Fail, ErrCode = %d", LastError());
        m_pLog->LogLastErrorText();
        return;
    }
    session->BindAcceptedConnection(*m_pSvr);
    m_pLog->WriteLog(kLogInfo, u"OnAccept> Accept() Success, Remote(%s:%d) Local(%s:%d)", session->RemoteIpAddr(),
                     session->RemotePortNo(), session->LocalIpAddr(), session->LocalPortNo());
    CNTcpCltSocket& accepted = *session;
    {
        std::lock_guard lock(m_csCltSocket);
        m_listCltSocket.push_back(std::move(session));
        index_.Add(accepted);
    }
    if (Profile().connectedAtAccept) m_pSvr->HandleSessionConnectedEvent(accepted);
    AsyncSocket::OnAccept(nErrorCode);
}

void CNTcpSvrSocket::TakeSessionLimits() {
    maxMessageSize_ = npx_GetMaxMessageSize();
    stallTimeoutMs_ = std::min<uint32_t>(npx_GetStallTimeout(), NP_STALL_TIMEOUT_MAX_MS);
    if (stallTimeoutMs_ == 0) {
        stallCheck_.Stop();
    } else if (!stallCheck_.Start(StallCheckPeriodMs(stallTimeoutMs_))) {
        m_pLog->WriteLog(kLogError, u"StartServerSocket> Stall Check Timer Fail, ErrCode = %d", errno);
        m_pLog->LogLastErrorText();
    }
}

void CNTcpSvrSocket::CloseStalledSessions() {
    const uint32_t now = npx_GetTickCount();
    std::lock_guard lock(m_csCltSocket);
    // Closing only posts the closed event: the list stays as it is during the walk.
    for (const auto& session : m_listCltSocket) {
        if (session && session->IsOpen()) session->CloseIfStalled(now, stallTimeoutMs_);
    }
}

void CNTcpSvrSocket::ClearClosedSocket() {
    const uint32_t now = npx_GetTickCount();
    std::lock_guard lock(m_csCltSocket);
    auto due = std::find_if(m_listCltSocket.begin(), m_listCltSocket.end(), [now](const auto& session) {
        return session && !session->IsOpen() && IsSweepDue(now, session->ClosedTick());
    });
    if (due == m_listCltSocket.end()) return;
    CNTcpCltSocket& session = **due;
    m_pLog->WriteLog(kLogDebug, u"ClearClosedSocket> Find Closed Client Socket, Remote(%s:%d) Local(%s:%d)",
                     session.RemoteIpAddr(), session.RemotePortNo(), session.LocalIpAddr(), session.LocalPortNo());
    index_.Remove(session);
    DeleteSession(*due);
    m_listCltSocket.erase(due);
}

CNTcpCltSocket* CNTcpSvrSocket::GetTcpCltSocket(const char16_t* pRemoteIpAddr, int32_t nRemotePortNo) {
    const std::u16string_view address = Utf16View(pRemoteIpAddr);
    std::lock_guard lock(m_csCltSocket);
    CNTcpCltSocket* found =
        pRemoteIpAddr && nRemotePortNo >= 0 ? index_.ByAddress(address, static_cast<uint32_t>(nRemotePortNo)) : nullptr;
    // The address as given, so an absent one reads "(null)" here as in the export's own line.
    if (found) {
        m_pLog->WriteLog(kLogDebug, u"GetTcpCltSocket> Find Client Socket, IP = %s, Port = %d", pRemoteIpAddr,
                         nRemotePortNo);
    } else {
        m_pLog->WriteLog(kLogError, u"GetTcpCltSocket> Can't Find Client Socket, IP = %s, Port = %d", pRemoteIpAddr,
                         nRemotePortNo);
    }
    return found;
}

CNTcpCltSocket* CNTcpSvrSocket::GetTcpCltSocketByKey(uint64_t nSocketKey) {
    std::lock_guard lock(m_csCltSocket);
    if (CNTcpCltSocket* session = index_.ByKey(nSocketKey)) {
        m_pLog->WriteLog(kLogDebug, u"GetTcpCltSocketByKey> Find Client Socket, IP = %s, Port = %d",
                         session->RemoteIpAddr(), session->RemotePortNo());
        return session;
    }
    m_pLog->WriteLog(kLogError, u"GetTcpCltSocketByKey> Can't Find Client Socket, nSocketKey = %I64u", nSocketKey);
    return nullptr;
}

int32_t CNTcpSvrSocket::CountOpenSessions() {
    return index_.OpenCount();
}

int32_t CNTcpSvrSocket::CountRegisteredSessions() {
    std::lock_guard lock(m_csCltSocket);
    return static_cast<int32_t>(
        std::count_if(m_listCltSocket.begin(), m_listCltSocket.end(), [](const auto& session) { return !!session; }));
}

}  // namespace nerlo
