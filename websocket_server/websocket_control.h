// CNerloWebSockSvr: the control object of the WebSocket library (events
// WM_NWS_*, received text always UTF-8). The session is connected for the host
// only when its handshake calls HandleSessionConnectedEvent.
#pragma once

#include <cstdint>

#include "server_core/control_object.h"

namespace nerlo {

class CNerloWebSockSvr : public CNerloSvrCtrl {
  public:
    CNerloWebSockSvr(const char16_t* pSvrName, NP_HWND hNotifyWnd, SessionFactory factory);
    ~CNerloWebSockSvr() override = default;

    // An InitResult: kInitDone, kInitRepeated or kInitBadPort. Does not start listening.
    int16_t InitNerloWebSockSvr(int32_t nBindPortNo, int32_t nSendTimeout, int16_t nLogFlag, const char16_t* pLogPath,
                                const char16_t* pLogFileName, const char16_t* pLogLevel, int16_t nLogEncodeFlag);
};

}  // namespace nerlo
