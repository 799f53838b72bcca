// CMyLog: the diagnostic log of one server instance. One UTF-16LE file per day
// ("<dir>/<name>_YYYYMMDD.log"), optionally byte-complemented, with lines
// "YYYY/MM/DD=hh:mm:ss.mmm [LEVEL] text". Files older than the keep period are
// deleted when the hour of a written line changes. The control object owns it;
// the listening socket and every session write to it through a reference.
//
//   log.WriteLog(kLogInfo, u"OnClose> (%s:%d) nErrorCode = %d", ip, port, code);
//   log.WriteHexDump(length, bytes);   // only when the threshold is DEBUG
//   log.LogLastErrorText();            // right after logging a failed socket call
//
// Texts are formatted only once the level, the log flag and the configuration
// let the line through, so filtered lines cost a comparison. Each line (and
// each run of hex-dump lines) reaches the file, opened for appending, in one
// system call: processes sharing a file never split each other's lines.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/runtime/npx.h"
#include "platform/support/append_file.h"
#include "server_core/log_format.h"

namespace nerlo {

enum LogLevel : int32_t { kLogDebug = 1, kLogInfo = 2, kLogWarn = 3, kLogError = 4, kLogFatal = 5 };

// Given by GetLogLevel for a name that matches no level: above every level.
inline constexpr int32_t kNoLogLevel = 100;

class CMyLog {
  public:
    CMyLog() = default;
    ~CMyLog() = default;
    CMyLog(const CMyLog&) = delete;
    CMyLog& operator=(const CMyLog&) = delete;

    // Called once, only when all three strings are present. A relative pLogPath is
    // taken below the host executable's folder; an absolute one (starting with '/')
    // is used as is. A level name that matches nothing leaves the log unconfigured.
    void ConfigureLog(const char16_t* pLogPath, const char16_t* pLogFileName, const char16_t* pLogLevel,
                      int16_t nLogEncodeFlag);

    // The first level whose name begins with pLogLevel (case-sensitive), else kNoLogLevel.
    static int32_t GetLogLevel(std::u16string_view pLogLevel);

    // -1 when level is below the threshold (nothing written), otherwise 0.
    template <class... Args>
    int32_t WriteLog(int32_t level, const char16_t* format, const Args&... args) {
        if (level < m_nLogLevel) return -1;
        if (m_nLogFlag == 0 || m_nLogReady == 0) return 0;
        const std::array<LogArg, sizeof...(Args)> list{LogArg(args)...};
        WriteFormatted(level, format, list);
        return 0;
    }

    // -1 without data, -2 for length 0, otherwise 0 (also when skipped or failed).
    int32_t WriteHexDump(int32_t length, const void* data);

    // Writes, at INFO, the system's text for this thread's last socket error
    // (AsyncSocket::LastError()).
    void LogLastErrorText();
    // The same for an error code the caller names (a failed allocation's ENOMEM).
    void LogErrorText(int code);

    // The host's on/off switch; nonzero means on.
    void SetLogFlag(int32_t nLogFlag) { m_nLogFlag = nLogFlag; }
    int32_t LogFlag() const { return m_nLogFlag; }
    bool IsReady() const { return m_nLogReady != 0; }
    int32_t LogLevel() const { return m_nLogLevel; }
    const std::u16string& LogPath() const { return m_strLogPath; }

    // Deletes this log's files dated on or before today minus the keep period.
    // Returns how many were deleted.
    int32_t DeleteOldLogFiles();

  private:
    void WriteFormatted(int32_t level, const char16_t* format, std::span<const LogArg> args);
    // Reopens the file when the hour changed or none is open; false when it could not be opened.
    bool EnsureFileForHour(const NPX_SYSTEMTIME& now);
    int32_t OpenLogFile(const NPX_SYSTEMTIME& now);
    bool CreateLogDirectories();
    // text as file bytes (UTF-16LE, complemented when encoding) appended to lineBytes_.
    void AppendFileBytes(std::u16string_view text);
    // Writes lineBytes_ with one system call and empties it. After a write that
    // did not take every byte, the next one starts with a line break (and, when
    // an odd count went out, a byte that restores the UTF-16 alignment), so the
    // cut line stays alone.
    void FlushLineBytes();
    // Appends the "YYYY/MM/DD=hh:mm:ss.mmm [LEVEL] " prefix to lineText_.
    void AppendLinePrefix(const NPX_SYSTEMTIME& t, std::u16string_view levelName);
    void AppendHexDumpLine(const unsigned char* bytes, size_t offset, size_t total);

    std::u16string m_strLogPath;
    std::u16string m_strLogFileName;
    int32_t m_nLogKeepDays = 0;
    int32_t m_nLogLevel = 0;
    AppendFile m_pLogFile;
    int32_t m_nLogFlag = 1;
    int32_t m_nLogReady = 0;
    int32_t m_nOpenHour = -1;
    int32_t m_nLogEncodeFlag = 1;
    std::mutex m_csLog;
    // Working buffers of the line being written, reused under m_csLog.
    std::u16string lineText_;
    std::string lineBytes_;
    // The last write was cut short: the next line starts on a line of its own.
    bool lineCut_ = false;
    // An odd number of bytes has gone out since the file was opened.
    bool oddByteCount_ = false;
};

}  // namespace nerlo
