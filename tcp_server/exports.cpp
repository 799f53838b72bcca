// The nts_ export table: argument checks, forwarding to the control object,
// its listening socket or a session, and the result codes. Nothing is thrown
// across an export: a failure inside gives the export's neutral result.
#include "nerlo/tcp_server.h"

#include <memory>

#include "server_core/my_log.h"
#include "server_core/nerlo_tcp_svr.h"
#include "tcp_server/tcp_clt_socket.h"

namespace nerlo {
namespace {

constexpr int32_t kDestroyNullHandle = -9;
constexpr uint16_t kBadAddress = 1;
constexpr uint16_t kNoSession = 1;
constexpr uint16_t kCloseNoSession = 2;

CNerloTcpSvr* Svr(void* hServer) { return CNerloSvrCtrl::FromHandle<CNerloTcpSvr>(hServer); }

template <class Result, class Body>
Result Guarded(Result fallback, Body body) {
    try {
        return body();
    } catch (...) {
        return fallback;
    }
}

template <class... Args>
void WriteLog(CNerloTcpSvr& svr, int32_t level, const char16_t* format, const Args&... args) {
    if (CMyLog* log = svr.Log()) log->WriteLog(level, format, args...);
}

bool IsValidPeer(const char16_t* pRemoteIpAddr, int32_t nRemotePortNo) {
    return pRemoteIpAddr != nullptr && pRemoteIpAddr[0] != u'\0' && nRemotePortNo > 0;
}

// The session, or nullptr after the export's own ERROR line (notFoundFormat with
// the address and port). An absent address finds nothing.
CNTcpCltSocket* FindByAddress(CNerloTcpSvr& svr, const char16_t* pRemoteIpAddr, int32_t nRemotePortNo,
                              const char16_t* notFoundFormat) {
    CNTcpCltSocket* session =
        pRemoteIpAddr ? svr.ServerSocket()->GetTcpCltSocket(pRemoteIpAddr, nRemotePortNo) : nullptr;
    if (session == nullptr) WriteLog(svr, kLogError, notFoundFormat, pRemoteIpAddr, nRemotePortNo);
    return session;
}

// The same by session key; notFoundFormat takes the key.
CNTcpCltSocket* FindByKey(CNerloTcpSvr& svr, uint64_t nSocketKey, const char16_t* notFoundFormat) {
    CNTcpCltSocket* session = svr.ServerSocket()->GetTcpCltSocketByKey(nSocketKey);
    if (session == nullptr) WriteLog(svr, kLogError, notFoundFormat, nSocketKey);
    return session;
}

// The checks of the exports that act on one session found by address: 9 before
// Init, 1 for an absent or empty address or a port below 1, notFoundCode after
// the ERROR line when no session has them; otherwise what act returns.
template <class Act>
uint16_t OnSessionAt(void* hServer, const char16_t* pRemoteIpAddr, int32_t nRemotePortNo,
                     const char16_t* notFoundFormat, uint16_t notFoundCode, Act act) {
    return Guarded<uint16_t>(0, [&]() -> uint16_t {
        CNerloTcpSvr& svr = *Svr(hServer);
        if (svr.InitFlag() == 0) return kNotInitialised;
        if (!IsValidPeer(pRemoteIpAddr, nRemotePortNo)) return kBadAddress;
        CNTcpCltSocket* session = FindByAddress(svr, pRemoteIpAddr, nRemotePortNo, notFoundFormat);
        return session ? act(svr, *session) : notFoundCode;
    });
}

// The same for a session found by key.
template <class Act>
uint16_t OnSessionWithKey(void* hServer, uint64_t nSocketKey, const char16_t* notFoundFormat, uint16_t notFoundCode,
                          Act act) {
    return Guarded<uint16_t>(0, [&]() -> uint16_t {
        CNerloTcpSvr& svr = *Svr(hServer);
        if (svr.InitFlag() == 0) return kNotInitialised;
        CNTcpCltSocket* session = FindByKey(svr, nSocketKey, notFoundFormat);
        return session ? act(svr, *session) : notFoundCode;
    });
}

}  // namespace
}  // namespace nerlo

using nerlo::CNerloSvrCtrl;
using nerlo::CNerloTcpSvr;
using nerlo::CNTcpCltSocket;
using nerlo::kNotInitialised;
using nerlo::Svr;

extern "C" {

NTS_API void* nts_InitNerloTcpSvr(const NP_WCHAR* pSvrName, NP_HWND hNotifyWnd, int32_t nBindPortNo,
                                  int32_t nSendTimeout, int16_t nUtf8Flag, int16_t nLengthFieldLength,
                                  int16_t nLenIncFlag, int16_t nLogFlag, const NP_WCHAR* pLogPath,
                                  const NP_WCHAR* pLogFileName, const NP_WCHAR* pLogLevel, int16_t nLogEncodeFlag) {
    return nerlo::Guarded<void*>(nullptr, [&]() -> void* {
        auto svr = std::make_unique<CNerloTcpSvr>(pSvrName, hNotifyWnd, &nerlo::MakeTcpSession);
        if (svr->InitNerloTcpSvr(nBindPortNo, nSendTimeout, nLengthFieldLength, nUtf8Flag, nLenIncFlag, nLogFlag,
                                 pLogPath, pLogFileName, pLogLevel, nLogEncodeFlag) != 0) {
            return nullptr;
        }
        return CNerloSvrCtrl::ToHandle(svr.release());
    });
}

NTS_API int32_t nts_Destroy(void* hServer) {
    if (hServer == nullptr) return nerlo::kDestroyNullHandle;
    return nerlo::Guarded<int32_t>(0, [&] {
        delete Svr(hServer);
        return 0;
    });
}

NTS_API uint16_t nts_StartNerloTcpSvr(void* hServer, int32_t nBindPortNo) {
    if (hServer == nullptr) return 0;
    return nerlo::Guarded<uint16_t>(0, [&] { return Svr(hServer)->Start(nBindPortNo); });
}

NTS_API uint16_t nts_StopNerloTcpSvr(void* hServer, uint16_t nCloseSessionFlag, uint16_t nFireEventFlag) {
    if (hServer == nullptr) return 0;
    return nerlo::Guarded<uint16_t>(0, [&] {
        return Svr(hServer)->Stop(static_cast<int16_t>(nCloseSessionFlag), static_cast<int16_t>(nFireEventFlag));
    });
}

NTS_API uint16_t nts_SendData(void* hServer, const NP_WCHAR* pRemoteIpAddr, int32_t nRemotePortNo,
                              const NP_WCHAR* pSendData) {
    if (hServer == nullptr) return 0;
    return nerlo::OnSessionAt(hServer, pRemoteIpAddr, nRemotePortNo,
                              u"SendData> Can't Find Client Socket, IP = %s, Port = %d", nerlo::kNoSession,
                              [&](CNerloTcpSvr&, CNTcpCltSocket& session) -> uint16_t {
                                  session.SendData(pSendData);  // its outcome is in the log only
                                  return 0;
                              });
}

NTS_API uint16_t nts_SendDataByKey(void* hServer, uint64_t nSocketKey, const NP_WCHAR* pSendData) {
    if (hServer == nullptr) return 0;
    return nerlo::OnSessionWithKey(
        hServer, nSocketKey, u"SendDataByKey> Can't Find Client Socket, nSocketKey = %I64u", nerlo::kNoSession,
        [&](CNerloTcpSvr& svr, CNTcpCltSocket& session) -> uint16_t {
            const int32_t code = session.SendData(pSendData);
            if (code != 0) {
                nerlo::WriteLog(svr, nerlo::kLogError,
                                u"SendDataByKey> SendData() RetVal = %d, IP = %s, Port = %d, nSocketKey = %I64u", code,
                                session.RemoteIpAddr(), session.RemotePortNo(), nSocketKey);
            }
            return 0;
        });
}

NTS_API NP_BSTR nts_GetData(void* hServer, const NP_WCHAR* pDataKey) {
    if (hServer == nullptr) return nullptr;
    return nerlo::Guarded<NP_BSTR>(nullptr, [&] { return Svr(hServer)->GetData(pDataKey); });
}

NTS_API uint16_t nts_CloseSession(void* hServer, const NP_WCHAR* pRemoteIpAddr, int32_t nRemotePortNo,
                                  uint16_t nFireEventFlag) {
    if (hServer == nullptr) return 0;
    return nerlo::OnSessionAt(
        hServer, pRemoteIpAddr, nRemotePortNo, u"CloseSession> Can't Find Client Socket, IP = %s, Port = %d",
        nerlo::kCloseNoSession, [&](CNerloTcpSvr&, CNTcpCltSocket& session) -> uint16_t {
            return static_cast<uint16_t>(session.CloseSession(static_cast<int16_t>(nFireEventFlag)));
        });
}

NTS_API uint16_t nts_CloseSessionByKey(void* hServer, uint64_t nSocketKey, uint16_t nFireEventFlag) {
    if (hServer == nullptr) return 0;
    return nerlo::OnSessionWithKey(
        hServer, nSocketKey, u"CloseSession> Can't Find Client Socket, nSocketKey = %I64u", nerlo::kCloseNoSession,
        [&](CNerloTcpSvr&, CNTcpCltSocket& session) -> uint16_t {
            return static_cast<uint16_t>(session.CloseSession(static_cast<int16_t>(nFireEventFlag)));
        });
}

NTS_API uint16_t nts_IsConnected(void* hServer, const NP_WCHAR* pRemoteIpAddr, int32_t nRemotePortNo) {
    if (hServer == nullptr) return 0;
    return nerlo::Guarded<uint16_t>(0, [&]() -> uint16_t {
        CNerloTcpSvr& svr = *Svr(hServer);
        if (svr.InitFlag() == 0) return 0;
        CNTcpCltSocket* session = nerlo::FindByAddress(svr, pRemoteIpAddr, nRemotePortNo,
                                                       u"IsConnected> Can't Find Client Socket, IP = %s, Port = %d");
        if (session == nullptr) return 0;
        return static_cast<uint16_t>(session->ConnectFlag());
    });
}

NTS_API uint16_t nts_IsConnectedByKey(void* hServer, uint64_t nSocketKey) {
    if (hServer == nullptr) return 0;
    return nerlo::Guarded<uint16_t>(0, [&]() -> uint16_t {
        CNerloTcpSvr& svr = *Svr(hServer);
        if (svr.InitFlag() == 0) return 0;
        CNTcpCltSocket* session =
            nerlo::FindByKey(svr, nSocketKey, u"IsConnected> Can't Find Client Socket, nSocketKey = %I64u");
        if (session == nullptr) return 0;
        return static_cast<uint16_t>(session->ConnectFlag());
    });
}

NTS_API uint16_t nts_SetSendTimeout(void* hServer, int32_t nSendTimeout) {
    if (hServer == nullptr) return 0;
    return nerlo::Guarded<uint16_t>(0, [&] { return Svr(hServer)->SetSendTimeout(nSendTimeout); });
}

NTS_API uint16_t nts_SetUtf8Flag(void* hServer, uint16_t nUtf8Flag) {
    if (hServer == nullptr) return 0;
    return nerlo::Guarded<uint16_t>(0, [&] { return Svr(hServer)->SetUtf8Flag(static_cast<int16_t>(nUtf8Flag)); });
}

NTS_API uint16_t nts_SetLogFlag(void* hServer, int16_t nLogFlag) {
    if (hServer == nullptr) return 0;
    return nerlo::Guarded<uint16_t>(0, [&] { return Svr(hServer)->SetLogFlag(nLogFlag); });
}

NTS_API int32_t nts_GetSessionCount(void* hServer) {
    if (hServer == nullptr) return 0;
    return nerlo::Guarded<int32_t>(0, [&] { return Svr(hServer)->GetSessionCount(); });
}

NTS_API uint16_t nts_SetBindPortNo(void* hServer, int32_t nBindPortNo) {
    if (hServer == nullptr) return 0;
    return nerlo::Guarded<uint16_t>(0, [&] { return Svr(hServer)->SetBindPortNo(nBindPortNo); });
}

}  // extern "C"
