#include "host/services/start_failure.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <system_error>

#include "host/logcat/log_reader.h"
#include "platform/text/utf.h"

namespace nerlo::host {
namespace {

// A start writes a few lines; the end of a long day's log holds them.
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

std::string CodeMeaning(uint16_t code) {
    switch (code) {
        case 1: return "no port configured";
        case 2: return "no socket could be created";
        case 3: return "bind or listen failed";
        case 9: return "the instance is not initialised";
        default: return "unknown result";
    }
}

}  // namespace

std::optional<std::string> SocketFailureInLog(const std::vector<std::string>& lines) {
    // The last start's failed steps are the last run of failure lines (with their
    // error texts); the first of them is the cause, a failed listen after a failed
    // bind only its consequence. The success lines that end the run above are
    // written from INFO on; at higher levels the run is the failures alone.
    static const std::regex kFailure(R"(StartServerSocket> (\w+)\([^)]*\) Fail, ErrCode = (\d{1,9}))");
    std::optional<std::smatch> cause;
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (line->find("LogLastErrorText>") != std::string::npos) continue;
        std::smatch match;
        if (std::regex_search(*line, match, kFailure)) {
            cause = match;
        } else if (cause) {
            break;
        }
    }
    if (!cause) return std::nullopt;
    std::string call = (*cause)[1].str();
    std::transform(call.begin(), call.end(), call.begin(), [](unsigned char c) { return std::tolower(c); });
    return call + ": " + std::system_category().message(std::stoi((*cause)[2].str()));
}

std::string StartFailureReason(uint16_t code, const LogSettings& log, const std::u16string& logName) {
    std::string meaning = CodeMeaning(code) + " (code " + std::to_string(code) + ")";
    if (log.directory.empty()) {
        return code == 3 ? meaning + "; --log-dir DIR keeps a log that has the system's reason" : meaning;
    }
    std::optional<std::filesystem::path> file = NewestLog(Utf16ToUtf8(log.directory), Utf16ToUtf8(logName));
    std::optional<std::string> failure = file ? SocketFailureInLog(TailLines(*file)) : std::nullopt;
    return failure ? *failure + " (code " + std::to_string(code) + ")" : meaning;
}

}  // namespace nerlo::host
