// The nws_ export table: the checks of each export in their order, the lookup
// of the session, the call and the result code. Nothing is thrown across an
// export: a failure inside gives the export's neutral result.
#include "nerlo/websocket_server.h"

#include <memory>

#include "server_core/my_log.h"
#include "server_core/nerlo_websock_svr.h"
#include "websocket_server/websock_clt_socket.h"

namespace nerlo {
namespace {

constexpr int32_t kDestroyNullHandle = -9;
constexpr uint16_t kInvalidArgument = 1;
// Shares the value 1 with kInvalidArgument, so a send that returns 1 may mean a bad address or no
// session; the close exports use 2 and keep the two apart.
constexpr uint16_t kSendNoSession = 1;
constexpr uint16_t kCloseNoSession = 2;

// Runs body on the instance behind hServer; neutral is the result for a null
// handle and for anything thrown inside.
template <class Result, class Body>
Result OnServer(void* hServer, Result neutral, Body body) {
    if (hServer == nullptr) return neutral;
    try {
        // The handle has to be one that nws_InitNerloWebSockSvr returned and nws_Destroy has not
        // yet taken: a null handle is the one bad value caught above.
        return body(*CNerloSvrCtrl::FromHandle<CNerloWebSockSvr>(hServer));
    } catch (...) {
        // What was thrown is dropped without a log line, and the caller sees the same value as for
        // a null handle.
        return neutral;
    }
}

template <class... Args>
void WriteLog(CNerloWebSockSvr& svr, int32_t level, const char16_t* format, const Args&... args) {
    // Without a log the line is dropped, so an export can call this before it knows that the
    // server is initialised.
    if (CMyLog* log = svr.Log()) log->WriteLog(level, format, args...);
}

// The null test comes first so that the first character can be read. The port has a lower bound
// only: 0 and -1 are refused here, while 70000 passes and is left to the lookup.
bool IsValidPeer(const char16_t* pRemoteIpAddr, int32_t nRemotePortNo) {
    return pRemoteIpAddr != nullptr && pRemoteIpAddr[0] != u'\0' && nRemotePortNo >= 1;
}

// The session at this address and port, or nullptr after the export's own
// ERROR line notFound ("...IP = %s, Port = %d"). Every session of this library
// is made by MakeWebSockSession.
CWebSockCltSocket* FindByAddress(CNerloWebSockSvr& svr, const char16_t* pRemoteIpAddr, int32_t nRemotePortNo,
                                 const char16_t* notFound) {
    // A miss comes back as nullptr and stays nullptr through the cast. ServerSocket() is used
    // without a test of its own, so call this only after InitFlag() was found non-zero, as each
    // export below does.
    auto* session = static_cast<CWebSockCltSocket*>(svr.ServerSocket()->GetTcpCltSocket(pRemoteIpAddr, nRemotePortNo));
    if (session == nullptr) WriteLog(svr, kLogError, notFound, pRemoteIpAddr, nRemotePortNo);
    return session;
}

// The session with this key, or nullptr after the line notFound ("...nSocketKey = %I64u").
CWebSockCltSocket* FindByKey(CNerloWebSockSvr& svr, uint64_t nSocketKey, const char16_t* notFound) {
    auto* session = static_cast<CWebSockCltSocket*>(svr.ServerSocket()->GetTcpCltSocketByKey(nSocketKey));
    if (session == nullptr) WriteLog(svr, kLogError, notFound, nSocketKey);
    return session;
}

}  // namespace
}  // namespace nerlo

using nerlo::CNerloSvrCtrl;
using nerlo::CNerloWebSockSvr;
using nerlo::CWebSockCltSocket;
using nerlo::kLogError;
using nerlo::kLogInfo;
using nerlo::kNotInitialised;
using nerlo::OnServer;
using nerlo::WriteLog;

extern "C" {

NWS_API void* nws_InitNerloWebSockSvr(const NP_WCHAR* pSvrName, NP_HWND hNotifyWnd, int32_t nBindPortNo,
                                      int32_t nSendTimeout, int16_t nLogFlag, const NP_WCHAR* pLogPath,
                                      const NP_WCHAR* pLogFileName, const NP_WCHAR* pLogLevel, int16_t nLogEncodeFlag) {
    try {
        // MakeWebSockSession is what makes the casts in FindByAddress and FindByKey valid: a
        // factory that made another session type would break them without a compile error.
        auto svr = std::make_unique<CNerloWebSockSvr>(pSvrName, hNotifyWnd, &nerlo::MakeWebSockSession);
        if (svr->InitNerloWebSockSvr(nBindPortNo, nSendTimeout, nLogFlag, pLogPath, pLogFileName, pLogLevel,
                                     nLogEncodeFlag) != 0) {
            // The unique_ptr still owns the server here and destroys it. The result of the init
            // call is not passed on: the host learns only that there is no handle.
            return nullptr;
        }
        // From here the host owns the server through the handle, and nws_Destroy is the call that
        // deletes it.
        return CNerloSvrCtrl::ToHandle(svr.release());
    } catch (...) {
        return nullptr;
    }
}

NWS_API int32_t nws_Destroy(void* hServer) {
    // Tested ahead of OnServer, whose neutral result here is 0, the value that also reports a
    // finished delete.
    if (hServer == nullptr) return nerlo::kDestroyNullHandle;
    return OnServer<int32_t>(hServer, 0, [](CNerloWebSockSvr& svr) {
        // svr is gone after this line, so nothing in the lambda may use it again. The host's copy
        // of the handle is unchanged and must not be passed to another export.
        delete &svr;
        return 0;
    });
}

NWS_API uint16_t nws_StartNerloWebSockSvr(void* hServer, int32_t nBindPortNo) {
    return OnServer<uint16_t>(hServer, 0, [&](CNerloWebSockSvr& svr) { return svr.Start(nBindPortNo); });
}

NWS_API uint16_t nws_StopNerloWebSockSvr(void* hServer, int16_t nCloseSessionFlag, int16_t nFireEventFlag) {
    return OnServer<uint16_t>(hServer, 0,
                              [&](CNerloWebSockSvr& svr) { return svr.Stop(nCloseSessionFlag, nFireEventFlag); });
}

NWS_API uint16_t nws_SendData(void* hServer, const NP_WCHAR* pRemoteIpAddr, int32_t nRemotePortNo,
                              const NP_WCHAR* pSendData) {
    return OnServer<uint16_t>(hServer, 0, [&](CNerloWebSockSvr& svr) -> uint16_t {
        if (svr.InitFlag() == 0) return kNotInitialised;
        if (!nerlo::IsValidPeer(pRemoteIpAddr, nRemotePortNo)) return nerlo::kInvalidArgument;
        CWebSockCltSocket* session = nerlo::FindByAddress(svr, pRemoteIpAddr, nRemotePortNo,
                                                          u"SendData> Can't Find Client Socket, IP = %s, Port = %d");
        if (session == nullptr) return nerlo::kSendNoSession;
        const int32_t result = session->SendData(pSendData);
        if (result != 0) {
            WriteLog(svr, kLogError, u"SendData> SendData() RetVal = %d, IP = %s, Port = %d", result, pRemoteIpAddr,
                     nRemotePortNo);
        }
        // A failed send is told by the log line alone; this 0 says that a session was found and
        // the send was tried.
        return 0;
    });
}

NWS_API uint16_t nws_SendDataByKey(void* hServer, uint64_t nSocketKey, const NP_WCHAR* pSendData) {
    return OnServer<uint16_t>(hServer, 0, [&](CNerloWebSockSvr& svr) -> uint16_t {
        if (svr.InitFlag() == 0) {
            WriteLog(svr, kLogError, u"SendData> m_nInitFlag is 0");
            return kNotInitialised;
        }
        CWebSockCltSocket* session =
            nerlo::FindByKey(svr, nSocketKey, u"SendDataByKey> Can't Find Client Socket, nSocketKey = %I64u");
        if (session == nullptr) return nerlo::kSendNoSession;
        const int32_t result = session->SendData(pSendData);
        if (result != 0) {
            WriteLog(svr, kLogError, u"SendDataByKey> SendData() RetVal = %d, IP = %s, Port = %d, nSocketKey = %I64u",
                     result, session->RemoteIpAddr(), session->RemotePortNo(), nSocketKey);
        }
        // Here the send's result goes to the caller as well as to the log, narrowed to 16 bits: 4
        // stays 4, while -1 would read as 65535.
        return static_cast<uint16_t>(result);
    });
}

NWS_API NP_BSTR nws_GetData(void* hServer, const NP_WCHAR* pDataKey) {
    return OnServer<NP_BSTR>(hServer, nullptr, [&](CNerloWebSockSvr& svr) { return svr.GetData(pDataKey); });
}

NWS_API uint16_t nws_CloseSession(void* hServer, const NP_WCHAR* pRemoteIpAddr, int32_t nRemotePortNo) {
    return OnServer<uint16_t>(hServer, 0, [&](CNerloWebSockSvr& svr) -> uint16_t {
        if (svr.InitFlag() == 0) return kNotInitialised;
        if (!nerlo::IsValidPeer(pRemoteIpAddr, nRemotePortNo)) return nerlo::kInvalidArgument;
        CWebSockCltSocket* session = nerlo::FindByAddress(
            svr, pRemoteIpAddr, nRemotePortNo, u"CloseSession> Can't Find Client Socket, IP = %s, Port = %d");
        if (session == nullptr) return nerlo::kCloseNoSession;
        // Asks for the close with a WebSocket close frame, the first step of the closing
        // handshake, and has no event flag to pass. nws_CloseSessionByKey calls CloseSession on
        // the session instead, so the two exports are not interchangeable.
        session->SendCloseFrame();
        return 0;
    });
}

NWS_API uint16_t nws_CloseSessionByKey(void* hServer, uint64_t nSocketKey, int16_t nFireEventFlag) {
    return OnServer<uint16_t>(hServer, 0, [&](CNerloWebSockSvr& svr) -> uint16_t {
        if (svr.InitFlag() == 0) return kNotInitialised;
        CWebSockCltSocket* session =
            nerlo::FindByKey(svr, nSocketKey, u"CloseSession> Can't Find Client Socket, nSocketKey = %I64u");
        if (session == nullptr) return nerlo::kCloseNoSession;
        session->CloseSession(nFireEventFlag);
        return 0;
    });
}

NWS_API uint16_t nws_IsConnected(void* hServer, const NP_WCHAR* pRemoteIpAddr, int32_t nRemotePortNo) {
    return OnServer<uint16_t>(hServer, 0, [&](CNerloWebSockSvr& svr) -> uint16_t {
        // This export answers yes or no instead of giving a result code, so an uninitialised
        // server and an unknown peer both read as 0, not as kNotInitialised.
        if (svr.InitFlag() == 0) return 0;
        // A miss is logged at the error level by FindByAddress, so a host that polls for a
        // departed peer adds a line with each call.
        CWebSockCltSocket* session = nerlo::FindByAddress(svr, pRemoteIpAddr, nRemotePortNo,
                                                          u"IsConnected> Can't Find Client Socket, IP = %s, Port = %d");
        if (session == nullptr) return 0;
        return static_cast<uint16_t>(session->ConnectFlag());
    });
}

NWS_API uint16_t nws_IsConnectedByKey(void* hServer, uint64_t nSocketKey) {
    return OnServer<uint16_t>(hServer, 0, [&](CNerloWebSockSvr& svr) -> uint16_t {
        if (svr.InitFlag() == 0) return 0;
        CWebSockCltSocket* session =
            nerlo::FindByKey(svr, nSocketKey, u"IsConnected> Can't Find Client Socket, nSocketKey = %I64u");
        if (session == nullptr) return 0;
        return static_cast<uint16_t>(session->ConnectFlag());
    });
}

NWS_API uint16_t nws_SendPing(void* hServer, const NP_WCHAR* pRemoteIpAddr, int32_t nRemotePortNo) {
    return OnServer<uint16_t>(hServer, 0, [&](CNerloWebSockSvr& svr) -> uint16_t {
        if (svr.InitFlag() == 0) return kNotInitialised;
        if (!nerlo::IsValidPeer(pRemoteIpAddr, nRemotePortNo)) return nerlo::kInvalidArgument;
        CWebSockCltSocket* session = nerlo::FindByAddress(svr, pRemoteIpAddr, nRemotePortNo,
                                                          u"SendPing> Can't Find Client Socket, IP = %s, Port = %d");
        if (session == nullptr) return nerlo::kSendNoSession;
        const int32_t result = session->SendPingFrame();
        if (result != 0) {
            WriteLog(svr, kLogError, u"SendPing> SendPingFrame() RetVal = %d, IP = %s, Port = %d", result,
                     pRemoteIpAddr, nRemotePortNo);
        } else {
            WriteLog(svr, kLogInfo, u"SendPing> SendPingFrame() Success, RetVal = %d, IP = %s, Port = %d", result,
                     pRemoteIpAddr, nRemotePortNo);
        }
        // The ping's own result is returned, so a value other than 0 can come from the checks
        // above or from the send; the log line tells which.
        return static_cast<uint16_t>(result);
    });
}

NWS_API uint16_t nws_SendPingByKey(void* hServer, uint64_t nSocketKey) {
    return OnServer<uint16_t>(hServer, 0, [&](CNerloWebSockSvr& svr) -> uint16_t {
        if (svr.InitFlag() == 0) {
            // Written even though the server is not initialised; nws_SendPing returns the same
            // code at this point without a line.
            WriteLog(svr, kLogError, u"SendPingByKey> m_nInitFlag is 0");
            return kNotInitialised;
        }
        CWebSockCltSocket* session =
            nerlo::FindByKey(svr, nSocketKey, u"SendPingByKey> Can't Find Client Socket, nSocketKey = %I64u");
        if (session == nullptr) return nerlo::kSendNoSession;
        const int32_t result = session->SendPingFrame();
        if (result != 0) {
            WriteLog(svr, kLogError,
                     u"SendPingByKey> SendPingFrame() RetVal = %d, IP = %s, Port = %d, nSocketKey = %I64u", result,
                     session->RemoteIpAddr(), session->RemotePortNo(), nSocketKey);
        } else {
            WriteLog(svr, kLogInfo, u"SendPingByKey> SendPingFrame() Success, RetVal = %d, nSocketKey = %I64u", result,
                     nSocketKey);
        }
        return static_cast<uint16_t>(result);
    });
}

// This export and those after it make no InitFlag() test and look up no session: what is accepted,
// and when, is decided by the server's own methods.
NWS_API uint16_t nws_SetSendTimeout(void* hServer, int32_t nSendTimeout) {
    return OnServer<uint16_t>(hServer, 0, [&](CNerloWebSockSvr& svr) { return svr.SetSendTimeout(nSendTimeout); });
}

NWS_API uint16_t nws_SetLogFlag(void* hServer, int16_t nLogFlag) {
    return OnServer<uint16_t>(hServer, 0, [&](CNerloWebSockSvr& svr) { return svr.SetLogFlag(nLogFlag); });
}

NWS_API int32_t nws_GetSessionCount(void* hServer) {
    // 0 is the count of a server without sessions and also the answer for a null handle or an
    // exception, so it does not prove that the server is there.
    return OnServer<int32_t>(hServer, 0, [&](CNerloWebSockSvr& svr) { return svr.GetSessionCount(); });
}

NWS_API uint16_t nws_SetBindPortNo(void* hServer, int32_t nBindPortNo) {
    // The port is passed on unchecked. Init and start take one as well, so how the three combine
    // is settled in the server class.
    return OnServer<uint16_t>(hServer, 0, [&](CNerloWebSockSvr& svr) { return svr.SetBindPortNo(nBindPortNo); });
}

}  // extern "C"
