/*
 * Appends timestamped UTF-16 text lines and hex dumps to one log file per day and deletes files
 * that have aged out. ConfigureLog sets the level, folder, base name and encoding, then marks the
 * log ready; while m_nLogReady or m_nLogFlag is 0, the write calls return without output.
 * WriteLogLine and WriteHexDump hold m_csLog from the time stamp to the flush. Under that lock
 * EnsureFileForHour cleans up and reopens the file when the hour changes, and WriteText turns the
 * text into bytes.
 */
#include "server_core/my_log.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "platform/support/async_socket.h"
#include "platform/support/system.h"
#include "platform/text/utf.h"

namespace nerlo {
namespace {

struct LevelEntry {
    int32_t level;
    std::u16string_view name;
};

constexpr LevelEntry kLevels[] = {
    {kLogDebug, u"DEBUG"}, {kLogInfo, u"INFO"}, {kLogWarn, u"WARN"}, {kLogError, u"ERROR"}, {kLogFatal, u"FATAL"},
};

// Both limits count UTF-16 units, and a length equal to the limit still passes.
constexpr size_t kPathLimit = 260;
constexpr size_t kErrorTextLimit = 511;
constexpr int32_t kConfiguredKeepDays = 10;
constexpr std::u16string_view kRuleLine =
    u"==============================================================================\r\n";

std::u16string_view LevelName(int32_t level) {
    for (const LevelEntry& entry : kLevels) {
        if (entry.level == level) return entry.name;
    }
    return u"UNKNOWN";
}

// "YYYY/MM/DD=hh:mm:ss.mmm [LEVEL] "
std::u16string LinePrefix(const NPX_SYSTEMTIME& t, std::u16string_view levelName) {
    return FormatText(u"%04d/%02d/%02d=%02d:%02d:%02d.%03d [%-5s] ", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                      t.wSecond, t.wMilliseconds, levelName);
}

std::filesystem::path ToPath(std::u16string_view text) {
    return std::filesystem::path(Utf16ToUtf8(text));
}

// The date keep days before today as the number YYYYMMDD.
int64_t CutOffDate(const NPX_SYSTEMTIME& now, int32_t keepDays) {
    using namespace std::chrono;
    // Calendar arithmetic carries the step across month and year ends: 2024/03/05 with 10 days to
    // keep gives 2024/02/24, returned as 20240224.
    year_month_day today{year{now.wYear}, month{now.wMonth}, day{now.wDay}};
    year_month_day cut{sys_days{today} - days{keepDays}};
    return static_cast<int64_t>(static_cast<int>(cut.year())) * 10000 + static_cast<unsigned>(cut.month()) * 100 +
           static_cast<unsigned>(cut.day());
}

// The eight date characters of "<base>_????????.log*", or false when the name does not match.
bool DatePartOf(const std::string& fileName, const std::string& base, std::string& datePart) {
    const std::string prefix = base + "_";
    // The length check comes first so that the later compare and substr stay inside the name. With
    // base "srv", "srv_20240305.log" has exactly the minimum 4 + 8 + 4 = 16 characters; longer
    // endings such as ".log.1" match too.
    if (fileName.size() < prefix.size() + 8 + 4 || fileName.compare(0, prefix.size(), prefix) != 0) return false;
    if (fileName.compare(prefix.size() + 8, 4, ".log") != 0) return false;
    datePart = fileName.substr(prefix.size(), 8);
    return true;
}

bool AllDigits(std::string_view text) {
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

// Matches by prefix and case: "W" or "WARN" gives kLogWarn, while "warn" or "WARNING" gives
// kNoLogLevel. An empty text is a prefix of every name, so it takes the first table entry, DEBUG;
// reordering kLevels would change that.
int32_t CMyLog::GetLogLevel(std::u16string_view pLogLevel) {
    for (const LevelEntry& entry : kLevels) {
        if (entry.name.substr(0, pLogLevel.size()) == pLogLevel) return entry.level;
    }
    return kNoLogLevel;
}

void CMyLog::ConfigureLog(const char16_t* pLogPath, const char16_t* pLogFileName, const char16_t* pLogLevel,
                          int16_t nLogEncodeFlag) {
    // The level is stored before the ready check, so a repeated call on a ready log still changes
    // the level but leaves path, name and encoding as they were.
    m_nLogLevel = GetLogLevel(Utf16View(pLogLevel));
    if (m_nLogLevel == kNoLogLevel || m_nLogReady == 1) return;
    m_nLogEncodeFlag = nLogEncodeFlag;
    std::u16string_view path = Utf16View(pLogPath);
    // A path without a leading slash is taken relative to the folder of the executable, not to the
    // working directory.
    if (!path.empty() && path.front() == u'/') {
        m_strLogPath = path;
    } else {
        m_strLogPath = Utf8ToUtf16(ExecutableDir()) + u"/" + std::u16string(path);
    }
    m_strLogFileName = Utf16View(pLogFileName);
    m_nLogKeepDays = kConfiguredKeepDays;
    m_nLogReady = 1;
    DeleteOldLogFiles();
}

void CMyLog::WriteFormatted(int32_t level, const char16_t* format, std::span<const LogArg> args) {
    WriteLogLine(LevelName(level), FormatLogText(Utf16View(format), args, kLogTextUnits));
}

int32_t CMyLog::WriteLogLine(std::u16string_view levelName, std::u16string_view text) {
    if (m_nLogFlag == 0 || m_nLogReady == 0) return 0;
    // The time is read under the lock, so lines reach the file in the order in which their stamps
    // were taken.
    std::lock_guard lock(m_csLog);
    NPX_SYSTEMTIME now{};
    npx_GetLocalTime(&now);
    if (!EnsureFileForHour(now)) return -1;
    std::u16string line = LinePrefix(now, levelName);
    line += text;
    line += u"\r\n";
    WriteText(line);
    std::fflush(m_pLogFile.get());
    return 0;
}

// Reopening each hour also brings the change of day, since the file name holds only the date;
// within one day the same file is opened again for appending. m_nOpenHour moves only after a
// successful open, so a failure is not remembered as the current hour.
bool CMyLog::EnsureFileForHour(const NPX_SYSTEMTIME& now) {
    // Without an open file (closed by an open that then failed) the hour alone
    // proves nothing: open again.
    if (now.wHour == m_nOpenHour && m_pLogFile) return true;
    DeleteOldLogFiles();
    if (OpenLogFile(now) != 0) return false;
    m_nOpenHour = now.wHour;
    return true;
}

bool CMyLog::CreateLogDirectories() {
    std::error_code error;
    // The search starts after the first slash so that the root itself is not created.
    // "/var/log/app" yields "/var" and "/var/log" here, and the last level follows after the loop.
    // A folder that already exists is not an error.
    size_t first = m_strLogPath.find(u'/');
    for (size_t at = m_strLogPath.find(u'/', first == std::u16string::npos ? first : first + 1);
         at != std::u16string::npos; at = m_strLogPath.find(u'/', at + 1)) {
        std::filesystem::create_directory(ToPath(std::u16string_view(m_strLogPath).substr(0, at)), error);
        if (error) return false;
    }
    std::filesystem::create_directory(ToPath(m_strLogPath), error);
    return !error;
}

// A failure clears m_nLogFlag or m_nLogReady, which makes later write calls return 0 at once
// instead of trying the open again for each line.
int32_t CMyLog::OpenLogFile(const NPX_SYSTEMTIME& now) {
    std::u16string filePath =
        m_strLogPath + u"/" + m_strLogFileName + FormatText(u"_%04d%02d%02d.log", now.wYear, now.wMonth, now.wDay);
    // Paths beyond the limit cannot be opened, as on the system the format was made for.
    if (m_strLogPath.size() > kPathLimit || filePath.size() > kPathLimit) {
        m_nLogFlag = 0;
        return -2;
    }
    if (!CreateLogDirectories()) {
        m_nLogReady = 0;
        return -1;
    }
    m_pLogFile.reset();
    const std::string path = Utf16ToUtf8(filePath);
    bool existed = false;
    // Existence has to be tested before the append open, because that open creates a missing file
    // and the test could no longer tell a new one.
    if (std::FILE* probe = std::fopen(path.c_str(), "rb")) {
        existed = true;
        std::fclose(probe);
    }
    m_pLogFile.reset(std::fopen(path.c_str(), "ab"));
    if (!m_pLogFile) {
        m_nLogFlag = 0;
        return -2;
    }
    // Only a new file gets the byte order mark; it would otherwise land in the middle of the text
    // at each hourly reopen.
    if (!existed) WriteText(u"\uFEFF");
    return 0;
}

// Writes each unit low byte first, whatever the byte order of the machine. With the encode flag at
// 1 every byte is inverted, the byte order mark included: "A" becomes BE FF instead of 41 00. The
// caller must have a file open.
void CMyLog::WriteText(std::u16string_view text) {
    std::string bytes;
    bytes.reserve(text.size() * 2);
    const bool encode = m_nLogEncodeFlag == 1;
    for (char16_t unit : text) {
        auto low = static_cast<unsigned char>(unit & 0xFF);
        auto high = static_cast<unsigned char>(unit >> 8);
        if (encode) {
            low = static_cast<unsigned char>(~low);
            high = static_cast<unsigned char>(~high);
        }
        bytes.push_back(static_cast<char>(low));
        bytes.push_back(static_cast<char>(high));
    }
    std::fwrite(bytes.data(), 1, bytes.size(), m_pLogFile.get());
}

int32_t CMyLog::DeleteOldLogFiles() {
    if (m_nLogKeepDays < 1) return 0;
    NPX_SYSTEMTIME now{};
    npx_GetLocalTime(&now);
    const int64_t cutOff = CutOffDate(now, m_nLogKeepDays);
    const std::string base = Utf16ToUtf8(m_strLogFileName);
    std::error_code error;
    int32_t deleted = 0;
    // Stepped with error codes: a folder that vanishes or cannot be read ends the walk quietly.
    for (std::filesystem::directory_iterator it(ToPath(m_strLogPath), error), end; !error && it != end;
         it.increment(error)) {
        std::string datePart;
        if (!DatePartOf(it->path().filename().string(), base, datePart) || !AllDigits(datePart)) continue;
        // Eight digits always fit the conversion. The cut-off day itself is deleted: with 10 days
        // on 2024/03/05, the file of 02/24 goes and that of 02/25 stays, leaving ten dates with
        // today.
        if (std::stoll(datePart) > cutOff) continue;
        std::error_code removeError;
        if (std::filesystem::remove(it->path(), removeError)) ++deleted;
    }
    return deleted;
}

int32_t CMyLog::WriteHexDump(int32_t length, const void* data) {
    if (!data) return -1;
    if (length <= 0) return -2;
    if (m_nLogLevel > kLogDebug) return 0;
    if (m_nLogFlag == 0 || m_nLogReady == 0) return 0;
    // Held for the whole dump, so that no other line can land between its rows.
    std::lock_guard lock(m_csLog);
    NPX_SYSTEMTIME now{};
    npx_GetLocalTime(&now);
    if (!EnsureFileForHour(now)) return -1;
    WriteText(kRuleLine);
    npx_GetLocalTime(&now);
    WriteText(LinePrefix(now, u"DEBUG") + FormatText(u"Data Length = %d\r\n", length));
    const auto* bytes = static_cast<const unsigned char*>(data);
    const auto total = static_cast<size_t>(length);
    // One row per 16 bytes, led by the decimal offset. A short last row is padded to keep the
    // character column aligned: 20 bytes give a second row at offset 16 with 4 bytes and 12
    // blanks. Bytes outside 0x20 to 0x7D show as a dot.
    for (size_t offset = 0; offset < total; offset += 16) {
        std::u16string line = FormatText(u"%016d", offset);
        std::u16string characters;
        for (size_t j = 0; j < 16; ++j) {
            if (j % 4 == 0) line += u"  ";
            if (offset + j < total) {
                unsigned char byte = bytes[offset + j];
                line += FormatText(u"%02x", byte);
                characters.push_back(byte >= 0x20 && byte <= 0x7D ? static_cast<char16_t>(byte) : u'.');
            } else {
                line += u"  ";
                characters.push_back(u' ');
            }
        }
        line += u"    |";
        line += characters;
        line += u"|\r\n";
        WriteText(line);
    }
    WriteText(kRuleLine);
    std::fflush(m_pLogFile.get());
    return 0;
}

void CMyLog::LogLastErrorText() {
    const int code = AsyncSocket::LastError();
    const std::u16string text = ErrorText(code);
    // The system text goes in as an argument, not as the format, so a percent sign in it is
    // harmless. An empty or overlong text is replaced by the bare code.
    if (!text.empty() && text.size() <= kErrorTextLimit) {
        WriteLog(kLogInfo, u"LogLastErrorText> %s", text);
    } else {
        WriteLog(kLogInfo, u"LogLastErrorText> FormatMessage() Fail, ErrCode = %d", code);
    }
}

}  // namespace nerlo
