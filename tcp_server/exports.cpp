// The nts_ export table: argument checks, forwarding to the control object,
// its listening socket or a session, and the result codes. Nothing is thrown
// across an export: a failure inside gives the export's neutral result.
#include "nerlo/tcp_server.h"

#include "server_core/export_guard.h"
#include "server_core/log_writer.h"
#include "tcp_server/tcp_control.h"
#include "tcp_server/tcp_session.h"

using nerlo::CNerloTcpSvr;
using nerlo::CNTcpCltSocket;
// Every session of this library is made by MakeTcpSession.
using Exports = nerlo::ExportGuard<CNerloTcpSvr, CNTcpCltSocket>;

extern "C" {

NTS_API void* nts_InitNerloTcpSvr(const NP_WCHAR* pSvrName, NP_HWND hNotifyWnd, int32_t nBindPortNo,
                                  int32_t nSendTimeout, int16_t nUtf8Flag, int16_t nLengthFieldLength,
                                  int16_t nLenIncFlag, int16_t nLogFlag, const NP_WCHAR* pLogPath,
                                  const NP_WCHAR* pLogFileName, const NP_WCHAR* pLogLevel, int16_t nLogEncodeFlag) {
    return Exports::Create(pSvrName, hNotifyWnd, &nerlo::MakeTcpSession, [&](CNerloTcpSvr& svr) {
        return svr.InitNerloTcpSvr(nBindPortNo, nSendTimeout, nUtf8Flag, nLengthFieldLength, nLenIncFlag, nLogFlag,
                                   pLogPath, pLogFileName, pLogLevel, nLogEncodeFlag);
    });
}

NTS_API int32_t nts_Destroy(void* hServer) {
    return Exports::Destroy(hServer);
}

NTS_API uint16_t nts_StartNerloTcpSvr(void* hServer, int32_t nBindPortNo) {
    return Exports::OnServer<uint16_t>(hServer, 0, [&](CNerloTcpSvr& svr) { return svr.Start(nBindPortNo); });
}

NTS_API uint16_t nts_StopNerloTcpSvr(void* hServer, uint16_t nCloseSessionFlag, uint16_t nFireEventFlag) {
    return Exports::OnServer<uint16_t>(hServer, 0, [&](CNerloTcpSvr& svr) {
        // The flags are unsigned in the export and signed in the control object. 0 and 1 pass
        // unchanged, but a value above 32767 arrives negative.
        return svr.Stop(static_cast<int16_t>(nCloseSessionFlag), static_cast<int16_t>(nFireEventFlag));
    });
}

NTS_API uint16_t nts_SendData(void* hServer, const NP_WCHAR* pRemoteIpAddr, int32_t nRemotePortNo,
                              const NP_WCHAR* pSendData) {
    return Exports::OnSessionAt(hServer, pRemoteIpAddr, nRemotePortNo,
                                u"SendData> Can't Find Client Socket, IP = %s, Port = %d", nerlo::kNoSession,
                                [&](CNerloTcpSvr&, CNTcpCltSocket& session) -> uint16_t {
                                    // CTcpCltSocket::SendData returns 0 or 2 to 6, and that code
                                    // is dropped. An empty text, for instance, gives 2 there and
                                    // still 0 here, so 0 says that a session was found, not that
                                    // the text went out.
                                    session.SendData(pSendData);  // its outcome is in the log only
                                    return 0;
                                });
}

NTS_API uint16_t nts_SendDataByKey(void* hServer, uint64_t nSocketKey, const NP_WCHAR* pSendData) {
    return Exports::OnSessionWithKey(
        hServer, nSocketKey, u"SendDataByKey> Can't Find Client Socket, nSocketKey = %I64u", nerlo::kNoSession,
        [&](CNerloTcpSvr& svr, CNTcpCltSocket& session) -> uint16_t {
            // As in nts_SendData, the 0 below reports only the lookup by key.
            Exports::SendByKey(svr, session, pSendData, nSocketKey);  // its outcome is in the log only
            return 0;
        });
}

NTS_API NP_BSTR nts_GetData(void* hServer, const NP_WCHAR* pDataKey) {
    return Exports::OnServer<NP_BSTR>(hServer, nullptr, [&](CNerloTcpSvr& svr) { return svr.GetData(pDataKey); });
}

NTS_API uint16_t nts_CloseSession(void* hServer, const NP_WCHAR* pRemoteIpAddr, int32_t nRemotePortNo,
                                  uint16_t nFireEventFlag) {
    return Exports::OnSessionAt(
        hServer, pRemoteIpAddr, nRemotePortNo, u"CloseSession> Can't Find Client Socket, IP = %s, Port = %d",
        nerlo::kCloseNoSession, [&](CNerloTcpSvr&, CNTcpCltSocket& session) -> uint16_t {
            // In CTcpCltSocket's own calls, 0 closes without the closed event and 1 closes with
            // it.
            return static_cast<uint16_t>(session.CloseSession(static_cast<int16_t>(nFireEventFlag)));
        });
}

NTS_API uint16_t nts_CloseSessionByKey(void* hServer, uint64_t nSocketKey, uint16_t nFireEventFlag) {
    // Kept as is: the by-key lookup logs under CloseSession.
    return Exports::OnSessionWithKey(
        hServer, nSocketKey, u"CloseSession> Can't Find Client Socket, nSocketKey = %I64u", nerlo::kCloseNoSession,
        [&](CNerloTcpSvr&, CNTcpCltSocket& session) -> uint16_t {
            return static_cast<uint16_t>(session.CloseSession(static_cast<int16_t>(nFireEventFlag)));
        });
}

NTS_API uint16_t nts_IsConnected(void* hServer, const NP_WCHAR* pRemoteIpAddr, int32_t nRemotePortNo) {
    return Exports::IsConnected(hServer, pRemoteIpAddr, nRemotePortNo);
}

NTS_API uint16_t nts_IsConnectedByKey(void* hServer, uint64_t nSocketKey) {
    return Exports::IsConnectedByKey(hServer, nSocketKey);
}

NTS_API uint16_t nts_SetSendTimeout(void* hServer, int32_t nSendTimeout) {
    // A session asks the server for its time-out at each SendRawData call and keeps no copy, so
    // one already open is not tied to the value it started with. The length field and the data
    // field of one message each ask anew.
    return Exports::OnServer<uint16_t>(hServer, 0, [&](CNerloTcpSvr& svr) { return svr.SetSendTimeout(nSendTimeout); });
}

NTS_API uint16_t nts_SetUtf8Flag(void* hServer, uint16_t nUtf8Flag) {
    // Only 0 and 1 are stored; 2, or 65535 which the cast turns into -1, gives 1 and leaves the
    // flag alone. SendData asks for the encoding per message, so a change reaches open sessions
    // with their next text.
    return Exports::OnServer<uint16_t>(
        hServer, 0, [&](CNerloTcpSvr& svr) { return svr.SetUtf8Flag(static_cast<int16_t>(nUtf8Flag)); });
}

NTS_API uint16_t nts_SetLogFlag(void* hServer, int16_t nLogFlag) {
    return Exports::OnServer<uint16_t>(hServer, 0, [&](CNerloTcpSvr& svr) { return svr.SetLogFlag(nLogFlag); });
}

NTS_API int32_t nts_GetSessionCount(void* hServer) {
    // The count stays 32 bits wide, unlike the 16-bit results around it, where 70000 would come
    // out as 4464.
    return Exports::OnServer<int32_t>(hServer, 0, [&](CNerloTcpSvr& svr) { return svr.GetSessionCount(); });
}

NTS_API uint16_t nts_SetBindPortNo(void* hServer, int32_t nBindPortNo) {
    return Exports::OnServer<uint16_t>(hServer, 0, [&](CNerloTcpSvr& svr) { return svr.SetBindPortNo(nBindPortNo); });
}

}  // extern "C"
