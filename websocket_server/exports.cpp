// The nws_ export table: the checks of each export in their order, the lookup
// of the session, the call and the result code. Nothing is thrown across an
// export: a failure inside gives the export's neutral result.
#include "nerlo/websocket_server.h"

#include "server_core/export_guard.h"
#include "server_core/log_writer.h"
#include "websocket_server/websocket_control.h"
#include "websocket_server/websocket_session.h"

using nerlo::CNerloWebSockSvr;
using nerlo::CWebSockCltSocket;
using nerlo::kLogError;
using nerlo::kLogInfo;
using nerlo::WriteLog;
// Every session of this library is made by MakeWebSockSession.
using Exports = nerlo::ExportGuard<CNerloWebSockSvr, CWebSockCltSocket>;

extern "C" {

// Makes the server instance whose pointer every other export takes as hServer. The guard gets the
// name, the notify window and the session factory, while the remaining settings reach the new
// server through the callback. nSendTimeout is in milliseconds: at 2500, send attempts one second
// apart on a full buffer give up at the third, 3000 ms in.
NWS_API void* nws_InitNerloWebSockSvr(const NP_WCHAR* pSvrName, NP_HWND hNotifyWnd, int32_t nBindPortNo,
                                      int32_t nSendTimeout, int16_t nLogFlag, const NP_WCHAR* pLogPath,
                                      const NP_WCHAR* pLogFileName, const NP_WCHAR* pLogLevel, int16_t nLogEncodeFlag) {
    // Capturing by reference is enough here, because the callback's outcome decides what this call
    // returns, so it has run before the parameters go away.
    return Exports::Create(pSvrName, hNotifyWnd, &nerlo::MakeWebSockSession, [&](CNerloWebSockSvr& svr) {
        return svr.InitNerloWebSockSvr(nBindPortNo, nSendTimeout, nLogFlag, pLogPath, pLogFileName, pLogLevel,
                                       nLogEncodeFlag);
    });
}

// The counterpart of nws_InitNerloWebSockSvr, to be called for a handle that came back non-null.
NWS_API int32_t nws_Destroy(void* hServer) {
    return Exports::Destroy(hServer);
}

// Returns 0 on success. An nBindPortNo of 0 listens on the port given at init; the instance does
// not listen before this call.
NWS_API uint16_t nws_StartNerloWebSockSvr(void* hServer, int32_t nBindPortNo) {
    return Exports::OnServer<uint16_t>(hServer, 0, [&](CNerloWebSockSvr& svr) { return svr.Start(nBindPortNo); });
}

NWS_API uint16_t nws_StopNerloWebSockSvr(void* hServer, int16_t nCloseSessionFlag, int16_t nFireEventFlag) {
    return Exports::OnServer<uint16_t>(
        hServer, 0, [&](CNerloWebSockSvr& svr) { return svr.Stop(nCloseSessionFlag, nFireEventFlag); });
}

// Finds the session by the peer's address and port, as the events report them. Once it is found
// the result is 0 even when the send fails, so a failure shows only in the log; nws_SendDataByKey
// returns the send's own result instead.
NWS_API uint16_t nws_SendData(void* hServer, const NP_WCHAR* pRemoteIpAddr, int32_t nRemotePortNo,
                              const NP_WCHAR* pSendData) {
    return Exports::OnSessionAt(
        hServer, pRemoteIpAddr, nRemotePortNo, u"SendData> Can't Find Client Socket, IP = %s, Port = %d",
        nerlo::kNoSession, [&](CNerloWebSockSvr& svr, CWebSockCltSocket& session) -> uint16_t {
            const int32_t result = session.SendData(pSendData);
            if (result != 0) {
                WriteLog(svr, kLogError, u"SendData> SendData() RetVal = %d, IP = %s, Port = %d", result, pRemoteIpAddr,
                         nRemotePortNo);
            }
            // The lambda names uint16_t as its return type because a plain 0 would make it return
            // int.
            return 0;
        });
}

NWS_API uint16_t nws_SendDataByKey(void* hServer, uint64_t nSocketKey, const NP_WCHAR* pSendData) {
    return Exports::OnSessionWithKey(
        hServer, nSocketKey, u"SendDataByKey> Can't Find Client Socket, nSocketKey = %I64u", nerlo::kNoSession,
        [&](CNerloWebSockSvr& svr, CWebSockCltSocket& session) {
            // A full buffer at the time-out or a broken connection gives 4. That does not tell
            // whether the session survived: with nothing sent it stays open, but with part of the
            // frame out it is closed, since the peer could no longer find the next frame's start.
            // nws_IsConnectedByKey tells the two apart.
            return static_cast<uint16_t>(Exports::SendByKey(svr, session, pSendData, nSocketKey));
        },
        // Kept as is: the by-key export reports not being initialised as SendData does.
        u"SendData> m_nInitFlag is 0");
}

// Fetches the text announced by a WM_NWS_RECV_DATA event, using the data key from its block. The
// caller owns the returned string and frees it with np_SysFreeString; nullptr is the neutral
// result.
NWS_API NP_BSTR nws_GetData(void* hServer, const NP_WCHAR* pDataKey) {
    return Exports::OnServer<NP_BSTR>(hServer, nullptr, [&](CNerloWebSockSvr& svr) { return svr.GetData(pDataKey); });
}

NWS_API uint16_t nws_CloseSession(void* hServer, const NP_WCHAR* pRemoteIpAddr, int32_t nRemotePortNo) {
    return Exports::OnSessionAt(hServer, pRemoteIpAddr, nRemotePortNo,
                                u"CloseSession> Can't Find Client Socket, IP = %s, Port = %d", nerlo::kCloseNoSession,
                                [](CNerloWebSockSvr&, CWebSockCltSocket& session) -> uint16_t {
                                    // Closing by address only sends the close frame and ignores
                                    // how that send went. It takes no event flag, unlike the
                                    // by-key export, which calls CloseSession on the session
                                    // itself.
                                    session.SendCloseFrame();
                                    return 0;
                                });
}

// A key without a session gives kCloseNoSession, the code of both close exports, where the send
// and ping exports give kNoSession.
NWS_API uint16_t nws_CloseSessionByKey(void* hServer, uint64_t nSocketKey, int16_t nFireEventFlag) {
    // Kept as is: the by-key lookup logs under CloseSession.
    return Exports::OnSessionWithKey(hServer, nSocketKey, u"CloseSession> Can't Find Client Socket, nSocketKey = %I64u",
                                     nerlo::kCloseNoSession,
                                     [&](CNerloWebSockSvr&, CWebSockCltSocket& session) -> uint16_t {
                                         session.CloseSession(nFireEventFlag);
                                         return 0;
                                     });
}

NWS_API uint16_t nws_IsConnected(void* hServer, const NP_WCHAR* pRemoteIpAddr, int32_t nRemotePortNo) {
    return Exports::IsConnected(hServer, pRemoteIpAddr, nRemotePortNo);
}

NWS_API uint16_t nws_IsConnectedByKey(void* hServer, uint64_t nSocketKey) {
    return Exports::IsConnectedByKey(hServer, nSocketKey);
}

NWS_API uint16_t nws_SendPing(void* hServer, const NP_WCHAR* pRemoteIpAddr, int32_t nRemotePortNo) {
    // Unlike nws_SendData, this returns the ping's result and logs success as well as failure.
    return Exports::OnSessionAt(
        hServer, pRemoteIpAddr, nRemotePortNo, u"SendPing> Can't Find Client Socket, IP = %s, Port = %d",
        nerlo::kNoSession, [&](CNerloWebSockSvr& svr, CWebSockCltSocket& session) -> uint16_t {
            const int32_t result = session.SendPingFrame();
            if (result != 0) {
                WriteLog(svr, kLogError, u"SendPing> SendPingFrame() RetVal = %d, IP = %s, Port = %d", result,
                         pRemoteIpAddr, nRemotePortNo);
            } else {
                WriteLog(svr, kLogInfo, u"SendPing> SendPingFrame() Success, RetVal = %d, IP = %s, Port = %d", result,
                         pRemoteIpAddr, nRemotePortNo);
            }
            // The cast keeps small codes as they are, such as 4 for a failed send, but a negative
            // result would wrap: -1 would come out as 65535.
            return static_cast<uint16_t>(result);
        });
}

NWS_API uint16_t nws_SendPingByKey(void* hServer, uint64_t nSocketKey) {
    return Exports::OnSessionWithKey(
        hServer, nSocketKey, u"SendPingByKey> Can't Find Client Socket, nSocketKey = %I64u", nerlo::kNoSession,
        [&](CNerloWebSockSvr& svr, CWebSockCltSocket& session) -> uint16_t {
            const int32_t result = session.SendPingFrame();
            if (result != 0) {
                // The caller gave only a key, so the address and port for the failure line come
                // from the session. The success line needs just the key.
                WriteLog(svr, kLogError,
                         u"SendPingByKey> SendPingFrame() RetVal = %d, IP = %s, Port = %d, nSocketKey = %I64u", result,
                         session.RemoteIpAddr(), session.RemotePortNo(), nSocketKey);
            } else {
                WriteLog(svr, kLogInfo, u"SendPingByKey> SendPingFrame() Success, RetVal = %d, nSocketKey = %I64u",
                         result, nSocketKey);
            }
            return static_cast<uint16_t>(result);
        },
        u"SendPingByKey> m_nInitFlag is 0");
}

NWS_API uint16_t nws_SetSendTimeout(void* hServer, int32_t nSendTimeout) {
    return Exports::OnServer<uint16_t>(hServer, 0,
                                       [&](CNerloWebSockSvr& svr) { return svr.SetSendTimeout(nSendTimeout); });
}

NWS_API uint16_t nws_SetLogFlag(void* hServer, int16_t nLogFlag) {
    return Exports::OnServer<uint16_t>(hServer, 0, [&](CNerloWebSockSvr& svr) { return svr.SetLogFlag(nLogFlag); });
}

// The 0 handed to the guard is the neutral result, so a count of 0 can also mean that the server
// could not be asked.
NWS_API int32_t nws_GetSessionCount(void* hServer) {
    return Exports::OnServer<int32_t>(hServer, 0, [&](CNerloWebSockSvr& svr) { return svr.GetSessionCount(); });
}

NWS_API uint16_t nws_SetBindPortNo(void* hServer, int32_t nBindPortNo) {
    return Exports::OnServer<uint16_t>(hServer, 0,
                                       [&](CNerloWebSockSvr& svr) { return svr.SetBindPortNo(nBindPortNo); });
}

}  // extern "C"
