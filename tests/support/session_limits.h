// The host's session limits for the servers a test starts on its thread, and
// the test clock moved ahead, both put back when the scope ends.
#pragma once

#include <cstdint>

#include "nerlo/platform.h"
#include "platform/runtime/npx.h"

namespace nerlo::test {

class SessionLimitsScope {
  public:
    SessionLimitsScope(uint32_t stallTimeoutMs, uint32_t maxMessageBytes) {
        np_SetStallTimeout(stallTimeoutMs);
        np_SetMaxMessageSize(maxMessageBytes);
    }
    ~SessionLimitsScope() {
        np_SetStallTimeout(0);
        np_SetMaxMessageSize(0);
        npx_SetTickOffsetForTesting(0);
    }
    SessionLimitsScope(const SessionLimitsScope&) = delete;
    SessionLimitsScope& operator=(const SessionLimitsScope&) = delete;

    // The tick count runs ms ahead from now on (the stall check reads it).
    void MoveClockAhead(int64_t ms) { npx_SetTickOffsetForTesting(ms); }
};

}  // namespace nerlo::test
