// CNerloTcpSvr: the control object of the TCP library (events WM_NTS_*, the
// connected event at accept, socket-error events, wire text UTF-8 or the ANSI
// code page by m_nUtf8Flag). The framing settings live on the listening socket
// (ServerSocket()->LengthFieldLength(), LenIncFlag()).
#pragma once

#include <cstdint>

#include "server_core/control_object.h"

namespace nerlo {

class CNerloTcpSvr : public CNerloSvrCtrl {
  public:
    CNerloTcpSvr(const char16_t* pSvrName, NP_HWND hNotifyWnd, SessionFactory factory);
    ~CNerloTcpSvr() override = default;

    // An InitResult. The settings come in the export's order.
    int16_t InitNerloTcpSvr(int32_t nBindPortNo, int32_t nSendTimeout, int16_t nUtf8Flag, int16_t nLengthFieldLength,
                            int16_t nLenIncFlag, int16_t nLogFlag, const char16_t* pLogPath,
                            const char16_t* pLogFileName, const char16_t* pLogLevel, int16_t nLogEncodeFlag);

    // Logs the value at ERROR; 0 and stored for 0 or 1, otherwise 1 and unchanged.
    uint16_t SetUtf8Flag(int16_t nUtf8Flag);
    int32_t Utf8Flag() const { return m_nUtf8Flag; }

    bool WireTextIsUtf8() const override { return m_nUtf8Flag == 1; }

  private:
    int32_t m_nUtf8Flag = 1;
};

}  // namespace nerlo
