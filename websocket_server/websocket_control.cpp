/*
 * Sets up the common server control object for WebSocket use. A fixed profile gives the base class
 * its event messages, log texts and send style, and the session factory passes through to it.
 * InitNerloWebSockSvr then runs the common set-up and stores the port on the server socket.
 */
#include "websocket_server/websocket_control.h"

#include "nerlo/server_events.h"
#include "server_core/log_writer.h"

namespace nerlo {
namespace {

const ServerProfile& WebSocketProfile() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for every control object.
    static const ServerProfile profile{
        .connectedMessage = WM_NWS_SESSION_CONNECTED,
        .closedMessage = WM_NWS_SESSION_CLOSED,
        .recvDataMessage = WM_NWS_RECV_DATA,
        .socketErrorMessage = 0,
        .connectedAtAccept = false,
        .closedEventForAnyFlag = false,
        .startVersionLine = u"StartServerSocket> Version = 20, 5, 18, 1",
        .reuseAddressSuccessLevel = kLogInfo,
        .listenFailFormat = u"StartServerSocket> Listen() Fail, ErrCode = %d",
        .stopWritesCloseLine = true,
        .recvDataOperation = u"HandleWebSockRecvDataEvent",
        .teardownOperation = u"~CNerloWebSockSvr",
        .terminateLine = u"~CNerloWebSockSvr> NerloWebSockSvr Terminate...",
        .absentAddressAsksRegistry = true,
        .sendLoopStyle = kWebSocketSendStyle,
    };
    return profile;
}

}  // namespace

CNerloWebSockSvr::CNerloWebSockSvr(const char16_t* pSvrName, NP_HWND hNotifyWnd, SessionFactory factory)
    : CNerloSvrCtrl(WebSocketProfile(), pSvrName, hNotifyWnd, std::move(factory)) {}

int16_t CNerloWebSockSvr::InitNerloWebSockSvr(int32_t nBindPortNo, int32_t nSendTimeout, int16_t nLogFlag,
                                              const char16_t* pLogPath, const char16_t* pLogFileName,
                                              const char16_t* pLogLevel, int16_t nLogEncodeFlag) {
    // On a repeated call the function returns here, before the new port is looked at, so the bind
    // port set earlier stays in place.
    if (!InitCommon(nSendTimeout, nLogFlag, pLogPath, pLogFileName, pLogLevel, nLogEncodeFlag)) return kInitRepeated;
    // Kept as is: "Verstion", the spelling that existing log readers match.
    WriteLog(kLogInfo, u"InitNerloWebSockSvr> Start, Verstion = 20, 8, 28, 1");
    // This check comes after InitCommon: a port of 0 or below gives kInitBadPort with the common
    // set-up already done and no bind port set.
    if (nBindPortNo <= 0) {
        // Kept as is: the listening socket's set-up prefix, whose check this is.
        WriteLog(kLogDebug, u"InitServerSocket> Invalid Port Number, PortNo = %d", nBindPortNo);
        return kInitBadPort;
    }
    ServerSocket()->SetBindPortNo(nBindPortNo);
    return kInitDone;
}

}  // namespace nerlo
