#include "server_core/log_writer.h"

#include <algorithm>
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

constexpr size_t kPathLimit = 260;
constexpr size_t kErrorTextLimit = 511;
constexpr int32_t kConfiguredKeepDays = 10;
constexpr std::u16string_view kRuleLine =
    u"==============================================================================\r\n";
// A hex dump goes out in runs of whole lines of about this many units, one write each.
constexpr size_t kDumpRunUnits = 32768;

// A folder name taken by a plain file reads as "already exists", as on the
// system the log was made for: the open that follows fails and turns the log
// off until the host sets the flag again, so removing the file lets it recover.
bool BlockedByFile(const std::error_code& error) {
    return error == std::errc::file_exists || error == std::errc::not_a_directory;
}

std::u16string_view LevelName(int32_t level) {
    for (const LevelEntry& entry : kLevels) {
        if (entry.level == level) return entry.name;
    }
    return u"UNKNOWN";
}

std::filesystem::path ToPath(std::u16string_view text) {
    return std::filesystem::path(Utf16ToUtf8(text));
}

// The date keep days before today as the number YYYYMMDD.
int64_t CutOffDate(const NPX_SYSTEMTIME& now, int32_t keepDays) {
    using namespace std::chrono;
    year_month_day today{year{now.wYear}, month{now.wMonth}, day{now.wDay}};
    year_month_day cut{sys_days{today} - days{keepDays}};
    return static_cast<int64_t>(static_cast<int>(cut.year())) * 10000 +
           static_cast<int64_t>(static_cast<unsigned>(cut.month())) * 100 + static_cast<unsigned>(cut.day());
}

// The eight date characters of "<base>_????????.log*", or false when the name does not match.
bool DatePartOf(const std::string& fileName, const std::string& base, std::string& datePart) {
    const std::string prefix = base + "_";
    if (fileName.size() < prefix.size() + 8 + 4 || fileName.compare(0, prefix.size(), prefix) != 0) return false;
    if (fileName.compare(prefix.size() + 8, 4, ".log") != 0) return false;
    datePart = fileName.substr(prefix.size(), 8);
    return true;
}

bool AllDigits(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// value in decimal, zero-padded to at least width digits (as "%0<width>d" does).
void AppendDecimal(std::u16string& out, unsigned value, size_t width) {
    char16_t digits[10];
    size_t count = 0;
    do {
        digits[count++] = static_cast<char16_t>(u'0' + value % 10);
        value /= 10;
    } while (value != 0);
    if (count < width) out.append(width - count, u'0');
    while (count > 0) out.push_back(digits[--count]);
}

}  // namespace

int32_t CMyLog::GetLogLevel(std::u16string_view pLogLevel) {
    for (const LevelEntry& entry : kLevels) {
        if (entry.name.substr(0, pLogLevel.size()) == pLogLevel) return entry.level;
    }
    return kNoLogLevel;
}

void CMyLog::ConfigureLog(const char16_t* pLogPath, const char16_t* pLogFileName, const char16_t* pLogLevel,
                          int16_t nLogEncodeFlag) {
    m_nLogLevel = GetLogLevel(Utf16View(pLogLevel));
    if (m_nLogLevel == kNoLogLevel || m_nLogReady == 1) return;
    m_nLogEncodeFlag = nLogEncodeFlag;
    std::u16string_view path = Utf16View(pLogPath);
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
    std::lock_guard lock(m_csLog);
    NPX_SYSTEMTIME now{};
    npx_GetLocalTime(&now);
    if (!EnsureFileForHour(now)) return;
    lineText_.clear();
    AppendLinePrefix(now, LevelName(level));
    AppendLogText(lineText_, Utf16View(format), args, kLogTextUnits);
    lineText_ += u"\r\n";
    AppendFileBytes(lineText_);
    FlushLineBytes();
}

void CMyLog::AppendLinePrefix(const NPX_SYSTEMTIME& t, std::u16string_view levelName) {
    // "%04d/%02d/%02d=%02d:%02d:%02d.%03d [%-5s] ", written directly: it starts every line.
    const struct {
        unsigned value;
        size_t width;
        char16_t after;
    } fields[] = {{t.wYear, 4, u'/'}, {t.wMonth, 2, u'/'},  {t.wDay, 2, u'='},
                  {t.wHour, 2, u':'}, {t.wMinute, 2, u':'}, {t.wSecond, 2, u'.'}};
    for (const auto& field : fields) {
        AppendDecimal(lineText_, field.value, field.width);
        lineText_.push_back(field.after);
    }
    AppendDecimal(lineText_, t.wMilliseconds, 3);
    lineText_ += u" [";
    lineText_ += levelName;
    if (levelName.size() < 5) lineText_.append(5 - levelName.size(), u' ');
    lineText_ += u"] ";
}

bool CMyLog::EnsureFileForHour(const NPX_SYSTEMTIME& now) {
    // Without an open file (closed by an open that then failed) the hour alone
    // proves nothing: open again.
    if (now.wHour == m_nOpenHour && m_pLogFile.IsOpen()) return true;
    DeleteOldLogFiles();
    if (OpenLogFile(now) != 0) return false;
    m_nOpenHour = now.wHour;
    return true;
}

bool CMyLog::CreateLogDirectories() {
    std::error_code error;
    size_t first = m_strLogPath.find(u'/');
    for (size_t at = m_strLogPath.find(u'/', first == std::u16string::npos ? first : first + 1);
         at != std::u16string::npos; at = m_strLogPath.find(u'/', at + 1)) {
        std::filesystem::create_directory(ToPath(std::u16string_view(m_strLogPath).substr(0, at)), error);
        if (error && !BlockedByFile(error)) return false;
    }
    std::filesystem::create_directory(ToPath(m_strLogPath), error);
    return !error || BlockedByFile(error);
}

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
    m_pLogFile.Close();
    const std::string path = Utf16ToUtf8(filePath);
    bool existed = false;
    if (std::FILE* probe = std::fopen(path.c_str(), "rb")) {
        existed = true;
        std::fclose(probe);
    }
    if (!m_pLogFile.Open(path)) {
        m_nLogFlag = 0;
        return -2;
    }
    if (!existed) {
        // A new file holds no cut line of ours.
        lineCut_ = false;
        oddByteCount_ = false;
        AppendFileBytes(u"\uFEFF");
        FlushLineBytes();
    }
    return 0;
}

void CMyLog::AppendFileBytes(std::u16string_view text) {
    const bool encode = m_nLogEncodeFlag == 1;
    const size_t at = lineBytes_.size();
    lineBytes_.resize(at + text.size() * 2);
    char* out = lineBytes_.data() + at;
    for (char16_t unit : text) {
        auto low = static_cast<unsigned char>(unit & 0xFF);
        auto high = static_cast<unsigned char>(unit >> 8);
        if (encode) {
            low = static_cast<unsigned char>(~low);
            high = static_cast<unsigned char>(~high);
        }
        *out++ = static_cast<char>(low);
        *out++ = static_cast<char>(high);
    }
}

void CMyLog::FlushLineBytes() {
    if (lineCut_) {
        // The cut line ends here: one byte first when an odd count went out, so
        // the line break and everything after it are whole UTF-16 units again.
        std::string lead;
        if (oddByteCount_) lead.push_back(m_nLogEncodeFlag == 1 ? '\xFF' : '\0');
        lineBytes_.insert(0, lead);
        lineBytes_.insert(lead.size(),
                          m_nLogEncodeFlag == 1 ? std::string("\xF2\xFF\xF5\xFF", 4) : std::string("\r\0\n\0", 4));
    }
    const int64_t written = m_pLogFile.Write(lineBytes_.data(), lineBytes_.size());
    const size_t taken = written > 0 ? static_cast<size_t>(written) : 0;
    if (taken % 2 == 1) oddByteCount_ = !oddByteCount_;
    // A write that took nothing left the file as it was, at the end of a line or of a cut one.
    if (taken > 0) lineCut_ = taken != lineBytes_.size();
    lineBytes_.clear();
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
    std::lock_guard lock(m_csLog);
    NPX_SYSTEMTIME now{};
    npx_GetLocalTime(&now);
    if (!EnsureFileForHour(now)) return -1;
    lineText_.assign(kRuleLine);
    npx_GetLocalTime(&now);
    AppendLinePrefix(now, u"DEBUG");
    const std::array<LogArg, 1> lengthArg{length};
    AppendLogText(lineText_, u"Data Length = %d\r\n", lengthArg, kLogTextUnits);
    const auto* bytes = static_cast<const unsigned char*>(data);
    const auto total = static_cast<size_t>(length);
    for (size_t offset = 0; offset < total; offset += 16) {
        AppendHexDumpLine(bytes, offset, total);
        if (lineText_.size() >= kDumpRunUnits) {
            AppendFileBytes(lineText_);
            FlushLineBytes();
            lineText_.clear();
        }
    }
    lineText_ += kRuleLine;
    AppendFileBytes(lineText_);
    FlushLineBytes();
    return 0;
}

void CMyLog::AppendHexDumpLine(const unsigned char* bytes, size_t offset, size_t total) {
    static constexpr char16_t kHex[] = u"0123456789abcdef";
    // The offset as "%016d".
    char16_t digits[16];
    size_t value = offset;
    for (size_t i = 16; i-- > 0; value /= 10) digits[i] = static_cast<char16_t>(u'0' + value % 10);
    lineText_.append(digits, 16);
    char16_t characters[16];
    for (size_t j = 0; j < 16; ++j) {
        if (j % 4 == 0) lineText_ += u"  ";
        if (offset + j < total) {
            const unsigned char byte = bytes[offset + j];
            lineText_.push_back(kHex[byte >> 4]);
            lineText_.push_back(kHex[byte & 0x0F]);
            characters[j] = byte >= 0x20 && byte <= 0x7D ? static_cast<char16_t>(byte) : u'.';
        } else {
            lineText_ += u"  ";
            characters[j] = u' ';
        }
    }
    lineText_ += u"    |";
    lineText_.append(characters, 16);
    lineText_ += u"|\r\n";
}

void CMyLog::LogLastErrorText() {
    LogErrorText(AsyncSocket::LastError());
}

void CMyLog::LogErrorText(int code) {
    const std::u16string text = ErrorText(code);
    if (!text.empty() && text.size() <= kErrorTextLimit) {
        WriteLog(kLogInfo, u"LogLastErrorText> %s", text);
    } else {
        WriteLog(kLogInfo, u"LogLastErrorText> FormatMessage() Fail, ErrCode = %d", code);
    }
}

}  // namespace nerlo
