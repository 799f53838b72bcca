// The log lines and texts of one session: every text has "(%s:%d)" filled
// with the session's remote address and port (in a log line right after the
// operation's name).
//
//   SessionLog log(myLog, m_strRemoteIpAddr, m_nRemotePortNo);
//   log.Write(kLogInfo, u"SendData> (%s:%d) nByteLen = %d", byteLength);
#pragma once

#include <cstdint>
#include <string>

#include "server_core/log_format.h"
#include "server_core/log_writer.h"

namespace nerlo {

class SessionLog {
  public:
    // Keeps references: the address and port are read at each line.
    SessionLog(CMyLog& log, const std::u16string& remoteIpAddr, const uint32_t& remotePortNo)
        : log_(log), remoteIpAddr_(remoteIpAddr), remotePortNo_(remotePortNo) {}

    // format begins "Operation> (%s:%d)"; args fill what follows.
    template <class... Args>
    void Write(int32_t level, const char16_t* format, const Args&... args) const {
        log_.WriteLog(level, format, remoteIpAddr_, remotePortNo_, args...);
    }
    // A text whose operation name is given apart: "%s> (%s:%d)..." filled with
    // operation, address, port, then args.
    template <class... Args>
    void WriteFor(int32_t level, const char16_t* operation, const char16_t* format, const Args&... args) const {
        log_.WriteLog(level, format, operation, remoteIpAddr_, remotePortNo_, args...);
    }
    // A text (an error text, an event's text) whose first "(%s:%d)" is filled
    // with the address and port, then args.
    template <class... Args>
    std::u16string Text(const char16_t* format, const Args&... args) const {
        return FormatText(format, remoteIpAddr_, remotePortNo_, args...);
    }
    CMyLog& Log() const { return log_; }

  private:
    CMyLog& log_;
    const std::u16string& remoteIpAddr_;
    const uint32_t& remotePortNo_;
};

}  // namespace nerlo
