// The reason a server did not start, in the system's words where its log has them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/services/server_instance.h"

namespace nerlo::host {

// From a server log's lines: the failed socket call of the last failed start with
// the system's text for its error code ("bind: Address already in use").
std::optional<std::string> SocketFailureInLog(const std::vector<std::string>& lines);

// The reason for the start result code: the failed call read back from the
// instance's newest log file (logName_YYYYMMDD.log), else what the code says.
std::string StartFailureReason(uint16_t code, const LogSettings& log, const std::u16string& logName);

}  // namespace nerlo::host
