// A block source for the fuzzers: a request for more than kBlockCap bytes is
// served with kBlockCap real bytes. scripts/fuzz.sh keeps every input shorter
// than kBlockCap, and a reader only writes bytes it received, so no write can
// land past the real block; the code under test still takes every path of a
// huge announced length without paying gigabytes per run.
#pragma once

#include <algorithm>
#include <cstdlib>

#include "server_core/heap_block.h"

namespace nerlo::fuzzing {

inline constexpr size_t kBlockCap = size_t{1} << 20;
// The longest -max_len that scripts/fuzz.sh passes: well inside the cap.
inline constexpr size_t kMaxInputLength = 64 * 1024;
static_assert(kMaxInputLength < kBlockCap);

inline void* CappedZeroed(size_t size) {
    return std::calloc(std::min(size, kBlockCap), 1);
}
inline void* CappedReallocate(void* block, size_t size) {
    return std::realloc(block, std::min(size, kBlockCap));
}
inline constexpr BlockSource kCappedBlocks{&CappedZeroed, &CappedReallocate};

// Called from LLVMFuzzerInitialize of every target that reads peer bytes.
inline void UseCappedBlocks() {
    SetBlockSource(kCappedBlocks);
}

}  // namespace nerlo::fuzzing
