// The log lines of one WebSocket session: every text has "(%s:%d)" filled with
// the session's remote address and port right after the operation's name.
#pragma once

#include <cstdint>
#include <string>

#include "server_core/my_log.h"

namespace nerlo {

class SessionLog {
  public:
    SessionLog(CMyLog& log, const std::u16string& remoteIpAddr, const uint32_t& remotePortNo)
        : m_log(log), m_remoteIpAddr(remoteIpAddr), m_remotePortNo(remotePortNo) {}

    // format begins "Operation> (%s:%d)"; args fill what follows.
    template <class... Args>
    void Write(int32_t level, const char16_t* format, const Args&... args) const {
        m_log.WriteLog(level, format, m_remoteIpAddr, m_remotePortNo, args...);
    }
    // A text whose operation name is given apart: "%s> (%s:%d)..." filled with
    // operation, address, port, then args.
    template <class... Args>
    void WriteFor(int32_t level, const char16_t* operation, const char16_t* format, const Args&... args) const {
        m_log.WriteLog(level, format, operation, m_remoteIpAddr, m_remotePortNo, args...);
    }
    CMyLog& Log() const { return m_log; }

  private:
    CMyLog& m_log;
    const std::u16string& m_remoteIpAddr;
    const uint32_t& m_remotePortNo;
};

}  // namespace nerlo
