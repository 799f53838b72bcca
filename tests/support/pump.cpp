/*
 * Runs the thread's message loop in short rounds, either until a condition holds or until nothing
 * is ready.
 */
#include "tests/support/pump.h"

#include "nerlo/platform.h"

namespace nerlo::test {

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        // Checked only after done() gave false, so a condition that already holds succeeds even
        // with a zero limit.
        if (std::chrono::steady_clock::now() > end) return false;
        np_PumpMessages(10);
    }
    return true;
}

void PumpReady() {
    // The cap of 100 rounds ends the loop even if handlers keep producing new messages.
    for (int i = 0; i < 100 && np_PumpMessages(0) > 0; ++i) {
    }
}

}  // namespace nerlo::test
