// A block source (server_core/heap_block.h) that serves from the C allocator
// and keeps the largest size asked for while it is in place, so a test can
// tell what a claimed length made the reader reserve.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>

#include "server_core/heap_block.h"

namespace nerlo::test {

class LargestBlockScope {
  public:
    LargestBlockScope() : previous_(SetBlockSource(kSource)) { largest_ = 0; }
    ~LargestBlockScope() { SetBlockSource(*previous_); }
    LargestBlockScope(const LargestBlockScope&) = delete;
    LargestBlockScope& operator=(const LargestBlockScope&) = delete;

    size_t Largest() const { return largest_; }

  private:
    static void* Zeroed(size_t size) {
        largest_ = std::max(largest_, size);
        return std::calloc(size, 1);
    }
    static void* Grown(void* block, size_t size) {
        largest_ = std::max(largest_, size);
        return std::realloc(block, size);
    }
    static inline size_t largest_ = 0;
    static constexpr BlockSource kSource{&Zeroed, &Grown};
    const BlockSource* previous_;
};

}  // namespace nerlo::test
