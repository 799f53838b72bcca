// Owned heap blocks from the C allocator for received messages: zero-filled by
// calloc (pages are committed only as bytes are written) and growable with realloc.
//
// The zeroed and grown blocks come through a replaceable source, so that the
// fuzzers can bound what a huge announced length costs (fuzz/capped_blocks.h).
// Whatever a source hands out is released with std::free.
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

// Where blocks come from: calloc and realloc semantics, null when refused.
struct BlockSource {
    void* (*allocZeroed)(size_t size);
    void* (*reallocate)(void* block, size_t size);
};

inline void* CAllocZeroed(size_t size) {
    return std::calloc(size, 1);
}
inline void* CReallocate(void* block, size_t size) {
    return std::realloc(block, size);
}
inline constexpr BlockSource kCAllocator{&CAllocZeroed, &CReallocate};

// The source in use by this library; set only while no session runs.
inline const BlockSource* g_blockSource = &kCAllocator;

// Puts source in place (kCAllocator restores the C allocator) and returns the one it replaced.
inline const BlockSource* SetBlockSource(const BlockSource& source) {
    const BlockSource* previous = g_blockSource;
    g_blockSource = &source;
    return previous;
}

// A zero-filled block of size bytes; empty when the allocator refuses.
inline HeapBlock AllocZeroed(size_t size) {
    return HeapBlock(static_cast<uint8_t*>(g_blockSource->allocZeroed(size)));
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
    void* grown = g_blockSource->reallocate(block.get(), size);
    if (grown == nullptr) return false;
    (void)block.release();
    block.reset(static_cast<uint8_t*>(grown));
    return true;
}

}  // namespace nerlo
