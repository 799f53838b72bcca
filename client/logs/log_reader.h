// Turns the bytes of a server log (UTF-16LE, plain or byte-complemented) or a
// database log (ANSI code page) into UTF-8 lines, fed in pieces as a file grows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nerlo::logcat {

enum class LogEncoding { Unknown, Utf16Plain, Utf16Complemented, Ansi };

// Decided from the first two bytes of a file: FF FE is a plain server log, 00 01
// its complemented form, anything else a database log. Unknown with fewer than two bytes.
LogEncoding DetectLogEncoding(std::string_view firstBytes);

// Bytes of a file's start that LooksLikeLogStart needs to decide.
constexpr size_t kLogStartBytes = 24;

// Whether a file's first bytes (up to kLogStartBytes; fewer when the file is that
// short) begin as our logs do: a server log with its byte-order mark (plain or
// complemented) and a line's date, a database log with a line's date. An empty
// file passes: a log may just have been created.
bool LooksLikeLogStart(std::string_view firstBytes);

class LogReader {
  public:
    // Appends bytes read from the file, in file order, the first ones included.
    // Returns the lines completed by them, as UTF-8 without their line ends.
    std::vector<std::string> Feed(std::string_view bytes);
    // The text after the last line end (a line still being written), emptied.
    std::vector<std::string> Finish();
    LogEncoding Encoding() const { return encoding_; }

  private:
    std::vector<std::string> TakeLines(bool toEnd);
    std::string DecodeLine(std::string_view raw) const;

    LogEncoding encoding_ = LogEncoding::Unknown;
    std::string pending_;  // undecoded bytes after the last complete line (uncomplemented)
    size_t scanned_ = 0;   // bytes of pending_ already searched for a line end
    bool markSkipped_ = false;
};

}  // namespace nerlo::logcat
