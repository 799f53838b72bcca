/*
 * Holds the two constant tables of event numbers, log texts and behaviour switches that the shared
 * server code reads. Each is built on the first call and handed out by reference, so callers may
 * keep the reference for the life of the program.
 */
#include "server_core/server_profile.h"

#include "nerlo/server_events.h"
#include "server_core/my_log.h"

namespace nerlo {

const ServerProfile& WebSocketProfile() {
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
    };
    return profile;
}

const ServerProfile& TcpProfile() {
    // Initialisers have to follow the order in which ServerProfile declares its fields, so a new
    // field goes at the same place in both tables.
    static const ServerProfile profile{
        .connectedMessage = WM_NTS_SESSION_CONNECTED,
        .closedMessage = WM_NTS_SESSION_CLOSED,
        .recvDataMessage = WM_NTS_RECV_DATA,
        .socketErrorMessage = WM_NTS_SOCKET_ERROR,
        .connectedAtAccept = true,
        .closedEventForAnyFlag = true,
        .startVersionLine = nullptr,
        .reuseAddressSuccessLevel = kLogDebug,
        .listenFailFormat = u"InitServerSocket> Listen() Fail, ErrCode = %d",
        .stopWritesCloseLine = false,
        .recvDataOperation = u"HandleRecvDataEvent",
        .teardownOperation = u"~CNTcpSvrCommCtrl",
        .terminateLine = u"~CNTcpSvrCommCtrl> NTcpSvrComm Terminate...",
        .absentAddressAsksRegistry = false,
    };
    return profile;
}

}  // namespace nerlo
