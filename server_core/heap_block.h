// Owned heap blocks from the C allocator for received messages: zero-filled by
// calloc (pages are committed only as bytes are written) and growable with realloc.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace nerlo {

struct FreeDeleter {
    void operator()(uint8_t* block) const { std::free(block); }
};
using HeapBlock = std::unique_ptr<uint8_t[], FreeDeleter>;

// A zero-filled block of size bytes; empty when the allocator refuses.
inline HeapBlock AllocZeroed(size_t size) {
    return HeapBlock(static_cast<uint8_t*>(std::calloc(size, 1)));
}

// A copy of size bytes followed by a NUL byte; empty when the allocator refuses.
inline HeapBlock CopyWithNul(const void* data, size_t size) {
    HeapBlock block(static_cast<uint8_t*>(std::malloc(size + 1)));
    if (!block) return block;
    if (size > 0) std::memcpy(block.get(), data, size);
    block[size] = 0;
    return block;
}

// Grows or shrinks block to size bytes; false (block unchanged) when refused.
inline bool Reallocate(HeapBlock& block, size_t size) {
    void* grown = std::realloc(block.get(), size);
    if (grown == nullptr) return false;
    (void)block.release();
    block.reset(static_cast<uint8_t*>(grown));
    return true;
}

}  // namespace nerlo
