// The database library's log files: one file per last digit of the day of the
// month, started afresh when its first line is from another date. Lines are
// "YYYY-mm-dd HH:MM:SS message" + CR LF in the ANSI code page.
#pragma once

#include <string>
#include <string_view>

// Creates every missing level of strPath; 1 when it is a directory afterwards.
// 0 for a path without a '/' (nothing is created).
int CreateLogDirectory(const std::string& strPath);

// strFolder (ending in '/') + strStem + the last digit of today's day + ".log".
std::string LogFilePathForToday(const std::string& strFolder, std::string_view strStem);

// Appends one stamped line. Never fails towards the caller: a line that cannot
// be written is dropped.
void AppendDBLogLine(const std::string& strPath, std::u16string_view strMessage);
