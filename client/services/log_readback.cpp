#include "client/services/log_readback.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

#include "client/logs/log_reader.h"
#include "platform/text/utf.h"

namespace nerlo::host {
namespace {

// What is read back was written just before; the end of a long day's log holds it.
constexpr std::streamoff kTailBytes = 64 * 1024;

// The newest log file of the instance: the names carry the date, so the greatest name.
std::optional<std::filesystem::path> NewestLog(const std::filesystem::path& folder, const std::string& base) {
    std::error_code error;
    std::optional<std::filesystem::path> newest;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::string name = entry.path().filename().string();
        if (name.size() != base.size() + 13 || name.rfind(base + "_", 0) != 0 || !name.ends_with(".log")) continue;
        if (!newest || name > newest->filename().string()) newest = entry.path();
    }
    return newest;
}

// The log's lines from near its end (the encoding is told by its first two bytes).
std::vector<std::string> TailLines(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string head(2, '\0');
    if (!in.read(head.data(), 2)) return {};
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    std::streamoff start = std::max<std::streamoff>(2, size - kTailBytes);
    start += start % 2;  // UTF-16 units start at even offsets
    std::string tail(static_cast<size_t>(std::max<std::streamoff>(0, size - start)), '\0');
    in.seekg(start);
    in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    logcat::LogReader reader;
    std::vector<std::string> lines = reader.Feed(head + tail);
    for (std::string& line : reader.Finish()) lines.push_back(std::move(line));
    return lines;
}

}  // namespace

std::vector<std::string> LogTail(const LogSettings& log, const std::u16string& logName) {
    if (log.directory.empty()) return {};
    std::optional<std::filesystem::path> file = NewestLog(Utf16ToUtf8(log.directory), Utf16ToUtf8(logName));
    return file ? TailLines(*file) : std::vector<std::string>{};
}

bool ClosedForBadLengthField(const std::vector<std::string>& lines, const std::string& peer) {
    // Every receive of the session writes a RecvEventProcess line (from ERROR on);
    // a length field that is no valid length ends the last one with RetVal -4.
    const std::string mark = "RecvEventProcess> (" + peer + ") ";
    auto last = std::find_if(lines.rbegin(), lines.rend(),
                             [&](const std::string& line) { return line.find(mark) != std::string::npos; });
    return last != lines.rend() && last->find(mark + "RecvLengthField() Fail, RetVal = -4") != std::string::npos;
}

}  // namespace nerlo::host
