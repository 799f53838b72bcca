// The session limits our hosts set for the servers they start (nerlo-host's
// --stall-timeout and --max-message, nerlo-shell's defaults): a host
// that serves the public must not let a peer hold a session by stalling inside
// a message, or make it allocate for a length it only claims. The libraries'
// own default is neither.
#pragma once

#include <cstdint>

#include "nerlo/platform.h"

namespace nerlo::host {

inline constexpr uint32_t kDefaultStallTimeoutSeconds = 60;
inline constexpr uint32_t kDefaultMaxMessageBytes = 64u * 1024 * 1024;

struct SessionLimits {
    uint32_t stallTimeoutSeconds = kDefaultStallTimeoutSeconds;  // 0: off
    uint32_t maxMessageBytes = kDefaultMaxMessageBytes;          // 0: no limit
};

// For the servers the calling thread starts from now on.
inline void ApplySessionLimits(const SessionLimits& limits) {
    np_SetStallTimeout(limits.stallTimeoutSeconds * 1000);
    np_SetMaxMessageSize(limits.maxMessageBytes);
}

}  // namespace nerlo::host
