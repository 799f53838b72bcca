// The ASCII stretches of the UTF converters, as many characters a step as the
// processor takes: 32 with AVX2, else 16 (SSE2). The set is picked once, on
// first use; every set gives the same results, a whole number of 16-unit steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace nerlo::ascii_runs {

struct Kernels {
    const char* name;
    // Widens the ASCII bytes at the start of src[0, n) to UTF-16 units at dst;
    // returns how many, a multiple of 16 (the tail is the caller's).
    size_t (*widen)(const uint8_t* src, size_t n, char16_t* dst);
    // Narrows the units 1..0x7F at the start of a NUL-terminated text to bytes at
    // dst while at least 16 bytes of room are left; text is 32-byte aligned, so
    // each aligned read stays on one page. Returns how many, a multiple of 16.
    size_t (*narrowUntilNul)(const char16_t* text, char* dst, size_t room);
};

// Every set this processor runs, the fastest first.
std::span<const Kernels> Supported();

inline const Kernels& InUse() {
    static const Kernels& kernels = Supported().front();
    return kernels;
}

}  // namespace nerlo::ascii_runs
