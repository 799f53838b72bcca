#include "server_core/base_session.h"

#include <atomic>

#include "platform/runtime/npx.h"
#include "server_core/log_writer.h"
#include "server_core/send_loop.h"
#include "server_core/server_profile.h"
#include "server_core/session_owner.h"

namespace nerlo {
namespace {

// Keys are never reused within the process: a stale key finds nothing.
std::atomic<uint64_t> g_nextSocketKey{1};

}  // namespace

CNTcpCltSocket::CNTcpCltSocket(CMyLog& log)
    : m_pLog(&log), sessionLog_(log, m_strRemoteIpAddr, m_nRemotePortNo), socketKey_(g_nextSocketKey.fetch_add(1)) {}

CNTcpCltSocket::~CNTcpCltSocket() = default;

void CNTcpCltSocket::BindAcceptedConnection(SessionOwner& svr) {
    m_pSvr = &svr;
    m_nConnectFlag = 1;
    GetPeerName(m_strRemoteIpAddr, m_nRemotePortNo);
    GetSockName(m_strLocalIpAddr, m_nLocalPortNo);
    lastArrivalTick_ = npx_GetTickCount();
}

void CNTcpCltSocket::NoteBytesArrived() {
    lastArrivalTick_ = npx_GetTickCount();
}

bool CNTcpCltSocket::CloseIfStalled(uint32_t now, uint32_t timeoutMs) {
    // A signed difference holds across a wrap of the counter, and a clock set
    // back makes no session look stalled.
    const auto quiet = static_cast<int32_t>(now - lastArrivalTick_);
    if (!IsOpen() || !InsideMessage() || int64_t{quiet} <= int64_t{timeoutMs}) return false;
    sessionLog_.Write(kLogError,
                      u"CloseIfStalled> (%s:%d) Nothing Received For %d MS Inside A Message, Timeout = %d MS", quiet,
                      timeoutMs);
    CloseStalled();
    return true;
}

void CNTcpCltSocket::CountWhileOpen(std::atomic<int32_t>* openCount) {
    if (openCount_ && IsOpen()) openCount_->fetch_sub(1, std::memory_order_relaxed);
    openCount_ = openCount;
    if (openCount_ && IsOpen()) openCount_->fetch_add(1, std::memory_order_relaxed);
}

int32_t CNTcpCltSocket::CloseSession(int16_t nFireEventFlag) {
    if (IsOpen() && QueuedBytes() > 0 && m_pSvr) {
        // A reply sent before the close reaches the peer before it.
        const int32_t timeout = m_pSvr->SendTimeout();
        if (!FlushQueue(timeout))
            LogSendTimeout(sessionLog_, m_pSvr->Profile().sendLoopStyle, QueueSentSinceEmpty(), timeout);
    }
    if (IsOpen()) {
        sessionLog_.Write(kLogInfo, u"CloseSession> (%s:%d) Close Socket.");
        Close();
        // Out of the count before the closed event reports it.
        if (openCount_) openCount_->fetch_sub(1, std::memory_order_relaxed);
        m_dwClosedTick = npx_GetTickCount();
        m_nConnectFlag = 0;
        const bool fire =
            nFireEventFlag == 1 || (nFireEventFlag != 0 && m_pSvr && m_pSvr->Profile().closedEventForAnyFlag);
        if (fire && m_pSvr) m_pSvr->HandleSessionClosedEvent(*this);
    }
    ReleaseProtocolBuffers();
    return 0;
}

void CNTcpCltSocket::OnSendStalled(int32_t nSentLength) {
    if (!m_pSvr) return;
    LogSendTimeout(sessionLog_, m_pSvr->Profile().sendLoopStyle, nSentLength, m_pSvr->SendTimeout());
    CloseAfterSendTimeout();
}

void CNTcpCltSocket::CloseAfterSendTimeout() {
    DiscardQueue();
    CloseSession(1);
}

void CNTcpCltSocket::OnClose(int nErrorCode) {
    // Kept as is: "Funcation", the spelling that existing log readers match.
    sessionLog_.Write(kLogInfo, u"OnClose> (%s:%d) OnClose() Funcation is Called, nErrorCode = %d", nErrorCode);
    CloseSession(1);
    if (nErrorCode != 0 && m_pSvr) {
        m_pSvr->FireSocketError(nErrorCode, sessionLog_.Text(u"Failed OnClose (%s:%d)"));
    }
    AsyncSocket::OnClose(nErrorCode);
}

}  // namespace nerlo
