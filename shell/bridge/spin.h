// How long each side of the bridge polls for the other's next frame before it
// sleeps: a wake-up from sleep costs more than most calls take, and a page that
// reads a result set makes its calls back to back. $NERLO_BRIDGE_SPIN_US sets it
// (0: always sleep), for measuring what the polling saves.
#pragma once

#include <chrono>
#include <cstdlib>

namespace nerlo::shell {

inline std::chrono::microseconds BridgeSpin() {
    static const std::chrono::microseconds spin = [] {
        const char* text = std::getenv("NERLO_BRIDGE_SPIN_US");
        const long value = text ? std::strtol(text, nullptr, 10) : 200;
        return std::chrono::microseconds(value < 0 ? 0 : value > 100000 ? 100000 : value);
    }();
    return spin;
}

}  // namespace nerlo::shell
