// Lines read back from the end of a server instance's own log, for what the
// plug-ins say only there (why a start failed, why a session was closed).
#pragma once

#include <string>
#include <vector>

#include "client/services/server_instance.h"

namespace nerlo::host {

// The last lines (as UTF-8) of the newest log file of the instance logging as
// logName with these settings (logName_YYYYMMDD.log); none without a log.
std::vector<std::string> LogTail(const LogSettings& log, const std::u16string& logName);

// From a TCP server log's lines: whether the session of this peer ("127.0.0.1:5000")
// ended on a length field that was no valid length (its last receive line says so).
bool ClosedForBadLengthField(const std::vector<std::string>& lines, const std::string& peer);

}  // namespace nerlo::host
