#include "tcp_server/tcp_control.h"

#include "nerlo/server_events.h"
#include "server_core/log_writer.h"

namespace nerlo {
namespace {

const ServerProfile& TcpProfile() {
    static const ServerProfile profile{
        .connectedMessage = WM_NTS_SESSION_CONNECTED,
        .closedMessage = WM_NTS_SESSION_CLOSED,
        .recvDataMessage = WM_NTS_RECV_DATA,
        .socketErrorMessage = WM_NTS_SOCKET_ERROR,
        .connectedAtAccept = true,
        .closedEventForAnyFlag = true,
        .startVersionLine = nullptr,
        .reuseAddressSuccessLevel = kLogDebug,
        // Kept as is: the TCP listener reports under its set-up prefix, not StartServerSocket.
        .listenFailFormat = u"InitServerSocket> Listen() Fail, ErrCode = %d",
        .stopWritesCloseLine = false,
        .recvDataOperation = u"HandleRecvDataEvent",
        // Kept as is: a class name that is not this one's, as existing log readers match it.
        .teardownOperation = u"~CNTcpSvrCommCtrl",
        .terminateLine = u"~CNTcpSvrCommCtrl> NTcpSvrComm Terminate...",
        .absentAddressAsksRegistry = false,
        .sendLoopStyle = kTcpSendStyle,
    };
    return profile;
}

}  // namespace

CNerloTcpSvr::CNerloTcpSvr(const char16_t* pSvrName, NP_HWND hNotifyWnd, SessionFactory factory)
    : CNerloSvrCtrl(TcpProfile(), pSvrName, hNotifyWnd, std::move(factory)) {}

int16_t CNerloTcpSvr::InitNerloTcpSvr(int32_t nBindPortNo, int32_t nSendTimeout, int16_t nUtf8Flag,
                                      int16_t nLengthFieldLength, int16_t nLenIncFlag, int16_t nLogFlag,
                                      const char16_t* pLogPath, const char16_t* pLogFileName, const char16_t* pLogLevel,
                                      int16_t nLogEncodeFlag) {
    if (!InitCommon(nSendTimeout, nLogFlag, pLogPath, pLogFileName, pLogLevel, nLogEncodeFlag)) return kInitRepeated;
    // Kept as is: the setter's line, at ERROR, also when Init takes the flag.
    WriteLog(kLogError, u"SetUtf8Flag> nUtf8Flag = %d", nUtf8Flag);
    if (nUtf8Flag == 0 || nUtf8Flag == 1) m_nUtf8Flag = nUtf8Flag;
    if (nBindPortNo <= 0) {
        // Kept as is: Init's checks log under the listening socket's set-up prefix.
        WriteLog(kLogDebug, u"InitServerSocket> %s", FormatText(u"Invalid Port Number, PortNo = %d", nBindPortNo));
        return kInitBadPort;
    }
    if (nLengthFieldLength <= 0) {
        WriteLog(kLogDebug, u"InitServerSocket> %s",
                 FormatText(u"Invalid Length Field Length, LengthFieldLength = %d", nLengthFieldLength));
        return kInitBadLengthField;
    }
    WriteLog(kLogDebug, u"InitServerSocket> Set Bind PortNo = %d, Length Field Length = %d, nLenIncFlag = %d",
             nBindPortNo, nLengthFieldLength, nLenIncFlag);
    ServerSocket()->SetBindPortNo(nBindPortNo);
    ServerSocket()->SetFraming(nLengthFieldLength, nLenIncFlag);
    return kInitDone;
}

uint16_t CNerloTcpSvr::SetUtf8Flag(int16_t nUtf8Flag) {
    WriteLog(kLogError, u"SetUtf8Flag> nUtf8Flag = %d", nUtf8Flag);
    if (nUtf8Flag != 0 && nUtf8Flag != 1) return NERLO_SET_BAD_VALUE;
    m_nUtf8Flag = nUtf8Flag;
    return 0;
}

}  // namespace nerlo
