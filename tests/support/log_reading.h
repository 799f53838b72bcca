// Reading the libraries' log files back: UTF-16LE text, optionally complemented
// byte by byte (the encoded form), lines "YYYY/MM/DD=hh:mm:ss.mmm [LEVEL] text"
// ending in CR LF.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nerlo::test {

// The raw bytes of a file, or empty when it does not exist.
std::string ReadFileBytes(const std::string& path);
bool FileExists(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

// A log file's text as UTF-8: the bytes complemented first when encoded, BOM
// removed. `hadBom` tells whether it began with the mark.
std::string ReadLogText(const std::string& path, bool encoded = false, bool* hadBom = nullptr);
// The text of every file below dir (plain logs), one after the other; empty without any.
std::string LogTextIn(const std::string& dir);

// The lines of a log text without their time stamp.
std::vector<std::string> LogLines(const std::string& text);
// The lines of the only log file (".log") in dir, empty without one.
std::vector<std::string> LogLinesIn(const std::string& dir);

// Milliseconds since midnight of a line's time stamp; -1 without one.
int64_t LineTimeMs(const std::string& line);
// The first line of a log text containing `text`, or empty.
std::string FindLine(const std::string& log, const std::string& text);

}  // namespace nerlo::test
