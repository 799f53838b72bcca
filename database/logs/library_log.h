// The library log: lines of code that has no interface object at hand, in the
// folder Log below the host program's folder.
#pragma once

#include <string>
#include <string_view>

namespace nerlo {

// The folder of the library log with its trailing '/' (created), or empty text.
std::string GetLibraryLogFolder();
// Full path of today's library log file (its folder created), or empty text.
std::string GetLibraryLogFilePath();
void WriteLibraryLog(std::u16string_view strMessage);

}  // namespace nerlo
