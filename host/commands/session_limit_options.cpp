/*
 * Reads the two session limits into the caller's SessionLimits; applying them is left to the
 * command.
 */
#include "host/commands/session_limit_options.h"

#include <cstdint>

namespace nerlo::host {

bool TakeSessionLimitOption(const std::string& word, Arguments& args, SessionLimits& limits) {
    if (word == "--stall-timeout") {
        // The platform's maximum is in milliseconds, the option in whole seconds.
        limits.stallTimeoutSeconds = static_cast<uint32_t>(args.Number(word, 0, NP_STALL_TIMEOUT_MAX_MS / 1000));
        return true;
    }
    if (word == "--max-message") {
        limits.maxMessageBytes = static_cast<uint32_t>(args.Number(word, 0, INT32_MAX));
        return true;
    }
    return false;
}

}  // namespace nerlo::host
