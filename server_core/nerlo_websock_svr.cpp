/*
 * Adds the WebSocket library's profile and Init body to the shared control object.
 */
#include "server_core/nerlo_websock_svr.h"

namespace nerlo {

CNerloWebSockSvr::CNerloWebSockSvr(const char16_t* pSvrName, NP_HWND hNotifyWnd, SessionFactory factory)
    : CNerloSvrCtrl(WebSocketProfile(), pSvrName, hNotifyWnd, std::move(factory)) {}

int16_t CNerloWebSockSvr::InitNerloWebSockSvr(int32_t nBindPortNo, int32_t nSendTimeout, int16_t nLogFlag,
                                              const char16_t* pLogPath, const char16_t* pLogFileName,
                                              const char16_t* pLogLevel, int16_t nLogEncodeFlag) {
    if (!InitCommon(nSendTimeout, nLogFlag, pLogPath, pLogFileName, pLogLevel, nLogEncodeFlag)) return 1;
    WriteLog(kLogInfo, u"InitNerloWebSockSvr> Start, Verstion = 20, 8, 28, 1");
    // The shared set-up is already done here, so after result 2 the object counts as initialised
    // and another Init returns 1. Port 0 is refused although Start accepts it, since no earlier
    // port is stored yet.
    if (nBindPortNo <= 0) {
        WriteLog(kLogDebug, u"InitServerSocket> Invalid Port Number, PortNo = %d", nBindPortNo);
        return 2;
    }
    ServerSocket()->SetBindPortNo(nBindPortNo);
    return 0;
}

}  // namespace nerlo
