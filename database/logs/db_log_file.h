// The database library's log files: one file per last digit of the day of the
// month, started afresh when its first line is from another date. Lines are
// "YYYY-mm-dd HH:MM:SS message" + CR LF in the ANSI code page.
#pragma once

#include <string>
#include <string_view>

#include "platform/runtime/npx.h"

namespace nerlo {

// Creates every missing level of strPath; 1 when it is a directory afterwards.
// 0 for a path without a '/' (nothing is created).
int CreateLogDirectory(const std::string& strPath);

// The local time the log lines are stamped with: the platform's, or the reader
// given here (null restores the platform's).
NPX_SYSTEMTIME DBLogLocalTime();
void SetDBLogClockForTesting(void (*pReadLocalTime)(NPX_SYSTEMTIME*));

// strFolder (ending in '/') + strStem + the last digit of the day of now + ".log".
std::string LogFilePathOn(const std::string& strFolder, std::string_view strStem, const NPX_SYSTEMTIME& now);

// Appends one line stamped with now, after starting the file afresh when its
// first line is from another date than now. Never fails towards the caller: a
// line that cannot be written is dropped.
void AppendDBLogLine(const std::string& strPath, const NPX_SYSTEMTIME& now, std::u16string_view strMessage);

// One line into the day file of strFolder and strStem: the clock is read once,
// so the file chosen, the date test and the stamp agree across midnight.
void WriteDBLogLine(const std::string& strFolder, std::string_view strStem, std::u16string_view strMessage);

}  // namespace nerlo
