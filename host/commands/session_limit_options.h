// --stall-timeout SECONDS and --max-message BYTES of the demo and echo: the
// session limits of their servers (client/services/session_limits.h).
#pragma once

#include <string>

#include "client/services/session_limits.h"
#include "host/common/arguments.h"

namespace nerlo::host {

constexpr const char* kSessionLimitOptionsHelp =
    "  --stall-timeout SECONDS\n"
    "                     close a session that sends part of a handshake, frame or message\n"
    "                     and then nothing for SECONDS (default 60; 0 = never)\n"
    "  --max-message BYTES\n"
    "                     end a session that announces a longer message, before it is read\n"
    "                     (default 67108864 = 64 MiB; 0 = no limit)\n";

// Consumes one of the two options into limits; false when word is not one.
bool TakeSessionLimitOption(const std::string& word, Arguments& args, SessionLimits& limits);

}  // namespace nerlo::host
