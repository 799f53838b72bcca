// The real monotonic clock behind the tick count, for the runtime's own waits
// that the test clock must not stretch.
#pragma once

#include <cstdint>

namespace nerlo::runtime {

// Milliseconds of CLOCK_MONOTONIC, without the test offset.
int64_t MonotonicMs();

}  // namespace nerlo::runtime
