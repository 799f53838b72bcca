#include "client/services/start_failure.h"

#include <algorithm>
#include <regex>
#include <system_error>

#include "client/services/log_readback.h"
#include "nerlo/server_results.h"
#include "platform/text/utf.h"

namespace nerlo::host {
namespace {

std::string CodeMeaning(uint16_t code) {
    switch (code) {
        case NERLO_START_NO_PORT:
            return "no port configured";
        case NERLO_START_NO_SOCKET:
            return "no socket could be created";
        case NERLO_START_LISTEN_FAILED:
            return "bind or listen failed";
        case NERLO_NOT_INITIALISED:
            return "the instance is not initialised";
        default:
            return "unknown result";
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
        return code == NERLO_START_LISTEN_FAILED ? meaning + "; --log-dir DIR keeps a log that has the system's reason"
                                                 : meaning;
    }
    std::optional<std::string> failure = SocketFailureInLog(LogTail(log, logName));
    return failure ? *failure + " (code " + std::to_string(code) + ")" : meaning;
}

}  // namespace nerlo::host
