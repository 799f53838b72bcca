#include "database/logs/db_log_file.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/runtime/npx.h"
#include "platform/text/code_page.h"
#include "platform/text/utf.h"

namespace nerlo {

namespace fs = std::filesystem;

namespace {

// Null selects npx_GetLocalTime.
void (*g_pReadLocalTime)(NPX_SYSTEMTIME*) = nullptr;

// 2024-03-07 becomes 20240307, the same form that DateNumberOfStamp reads from a line.
long DateNumber(const NPX_SYSTEMTIME& time) {
    return static_cast<long>(time.wYear) * 10000 + time.wMonth * 100 + time.wDay;
}

// The date of a stamped first line as YYYYMMDD read like atol: a line that does
// not begin with a date gives a number no real day has.
long DateNumberOfStamp(const std::string& strLine) {
    // Skips the dashes of "YYYY-mm-dd". The line must have at least eight characters, because
    // substr throws when it starts beyond the end.
    const std::string strDigits = strLine.substr(0, 4) + strLine.substr(5, 2) + strLine.substr(8, 2);
    return std::strtol(strDigits.c_str(), nullptr, 10);
}

// False when the file belongs to an earlier day and could not be removed.
bool ClearFileOfOtherDate(const std::string& strPath, const NPX_SYSTEMTIME& now) {
    std::string strFirstLine;
    {
        // The enclosing block closes the reader before the file may be removed.
        std::ifstream in(strPath, std::ios::binary);
        if (!in || !std::getline(in, strFirstLine)) return true;
    }
    if (!strFirstLine.empty() && strFirstLine.back() == '\r') strFirstLine.pop_back();
    // A first line of ten characters or fewer is too short for a stamp and a message, so such a
    // file is kept and appended to.
    if (strFirstLine.size() <= 10 || DateNumberOfStamp(strFirstLine) == DateNumber(now)) return true;
    std::error_code ec;
    return fs::remove(strPath, ec) && !ec;
}

}  // namespace

int CreateLogDirectory(const std::string& strPath) {
    if (strPath.find('/') == std::string::npos) return 0;
    std::error_code ec;
    if (fs::is_directory(strPath, ec)) return 1;
    // Creates the parents from the top down: "/a/b" gives "/a" here and the full path after the
    // loop. The empty prefix before a leading slash is skipped. Errors are ignored on the way,
    // since the final is_directory decides.
    for (size_t nSlash = strPath.find('/'); nSlash != std::string::npos; nSlash = strPath.find('/', nSlash + 1)) {
        if (nSlash > 0) fs::create_directory(strPath.substr(0, nSlash), ec);
    }
    fs::create_directory(strPath, ec);
    return fs::is_directory(strPath, ec) ? 1 : 0;
}

NPX_SYSTEMTIME DBLogLocalTime() {
    NPX_SYSTEMTIME now{};
    (g_pReadLocalTime != nullptr ? g_pReadLocalTime : &npx_GetLocalTime)(&now);
    return now;
}

void SetDBLogClockForTesting(void (*pReadLocalTime)(NPX_SYSTEMTIME*)) {
    g_pReadLocalTime = pReadLocalTime;
}

std::string LogFilePathOn(const std::string& strFolder, std::string_view strStem, const NPX_SYSTEMTIME& now) {
    std::string strPath = strFolder;
    strPath += strStem;
    // Days 7, 17 and 27 share the digit 7. The 31st and the 1st that follows it share one too, and
    // there the date test starts the file afresh.
    strPath += static_cast<char>('0' + now.wDay % 10);
    strPath += ".log";
    return strPath;
}

void AppendDBLogLine(const std::string& strPath, const NPX_SYSTEMTIME& now, std::u16string_view strMessage) {
    try {
        if (!ClearFileOfOtherDate(strPath, now)) return;
        char stamp[64];
        std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u ", now.wYear, now.wMonth, now.wDay, now.wHour,
                      now.wMinute, now.wSecond);
        std::u16string strLine = AsciiToUtf16(stamp);
        strLine += strMessage;
        strLine += u"\r\n";
        const std::string bytes = Utf16ToAnsi(strLine);
        std::ofstream out(strPath, std::ios::binary | std::ios::app);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    } catch (...) {
        // The line is dropped; the next one tries again.
    }
}

void WriteDBLogLine(const std::string& strFolder, std::string_view strStem, std::u16string_view strMessage) {
    try {
        const NPX_SYSTEMTIME now = DBLogLocalTime();
        AppendDBLogLine(LogFilePathOn(strFolder, strStem, now), now, strMessage);
    } catch (...) {
        // The line is dropped; the next one tries again.
    }
}

}  // namespace nerlo
