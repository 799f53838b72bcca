/*
 * Lets a test make chosen memory requests fail while the others go through to the real functions.
 * A FailingAllocation fills one global record, and each link-time wrapper asks Refuse whether its
 * request matches it, returning null if so. The record belongs to no single object: a second
 * FailingAllocation overwrites the first, and the destructor of either disarms both.
 */
#include "tests/support/failing_allocator.h"

#include <cerrno>
#include <cstdint>
#include <new>

#include "nerlo/platform.h"

namespace nerlo::test {
namespace {

struct Armed {
    bool active = false;
    Allocation kind = Allocation::Calloc;
    size_t bytes = 0;
    int skip = 0;
    int remaining = 0;
    int refused = 0;
};
// Initialised with constants, so requests made before main already find it disarmed.
Armed g_armed;

// True when this request is to fail (and counted).
bool Refuse(Allocation kind, size_t bytes) {
    // With skip 1 and times 2, the first matching request is served, the second and third are
    // refused, and the fourth is served again because remaining is 0.
    if (!g_armed.active || g_armed.kind != kind || g_armed.bytes != bytes || g_armed.remaining == 0) return false;
    if (g_armed.skip > 0) {
        --g_armed.skip;
        return false;
    }
    --g_armed.remaining;
    ++g_armed.refused;
    // The caller sees null together with the errno that a failed malloc sets.
    errno = ENOMEM;
    return true;
}

}  // namespace

FailingAllocation::FailingAllocation(Allocation kind, size_t bytes, int skip, int times) {
    g_armed = Armed{true, kind, bytes, skip, times, 0};
}

FailingAllocation::~FailingAllocation() {
    g_armed = Armed{};
}

int FailingAllocation::Refused() const {
    return g_armed.refused;
}

}  // namespace nerlo::test

using nerlo::test::Allocation;
using nerlo::test::Refuse;

// The link-time wrappers (-Wl,--wrap=...): the __real_ names reach the real functions.
// The linker gives these reserved names.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {

void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* block, size_t size);
void* __real__ZnwmRKSt9nothrow_t(size_t size, const std::nothrow_t& tag);
void* __real__ZnamRKSt9nothrow_t(size_t size, const std::nothrow_t& tag);
void* __real_np_AllocBlock(uint32_t size);

void* __wrap_malloc(size_t size) {
    return Refuse(Allocation::Malloc, size) ? nullptr : __real_malloc(size);
}
void* __wrap_calloc(size_t count, size_t size) {
    // Compares the product, so calloc(1, 101) and calloc(101, 1) both match 101 bytes.
    return Refuse(Allocation::Calloc, count * size) ? nullptr : __real_calloc(count, size);
}
void* __wrap_realloc(void* block, size_t size) {
    return Refuse(Allocation::Realloc, size) ? nullptr : __real_realloc(block, size);
}
// operator new(size_t, const std::nothrow_t&)
void* __wrap__ZnwmRKSt9nothrow_t(size_t size, const std::nothrow_t& tag) {
    return Refuse(Allocation::NewNothrow, size) ? nullptr : __real__ZnwmRKSt9nothrow_t(size, tag);
}
// operator new[](size_t, const std::nothrow_t&)
void* __wrap__ZnamRKSt9nothrow_t(size_t size, const std::nothrow_t& tag) {
    return Refuse(Allocation::NewArrayNothrow, size) ? nullptr : __real__ZnamRKSt9nothrow_t(size, tag);
}
void* __wrap_np_AllocBlock(uint32_t size) {
    return Refuse(Allocation::EventBlock, size) ? nullptr : __real_np_AllocBlock(size);
}

}  // extern "C"
// NOLINTEND(bugprone-reserved-identifier)
