// Counted strings: a 32-bit byte count, the units, a NUL unit.
#include <cstdlib>
#include <cstring>

#include "nerlo/platform.h"
#include "platform/runtime/npx.h"

namespace {

char* BlockOf(NP_BSTR str) {
    return reinterpret_cast<char*>(str) - sizeof(uint32_t);
}

// Writes the count and the terminating NUL of a string of len units held in raw.
NP_BSTR Finish(char* raw, uint32_t len) {
    const uint32_t count = len * static_cast<uint32_t>(sizeof(NP_WCHAR));
    std::memcpy(raw, &count, sizeof count);
    auto* units = reinterpret_cast<NP_WCHAR*>(raw + sizeof(uint32_t));
    units[len] = 0;
    return units;
}

}  // namespace

extern "C" {

NP_BSTR npx_SysAllocStringUnfilled(uint32_t len) {
    const size_t bytes = static_cast<size_t>(len) * sizeof(NP_WCHAR);
    if (bytes > UINT32_MAX) return nullptr;
    auto* raw = static_cast<char*>(std::malloc(sizeof(uint32_t) + bytes + sizeof(NP_WCHAR)));
    return raw ? Finish(raw, len) : nullptr;
}

NP_BSTR npx_SysTruncateString(NP_BSTR str, uint32_t len) {
    if (!str || len >= np_SysStringLen(str)) return str;
    char* raw = BlockOf(str);
    // Shrinking keeps the block where it is or moves it whole; a refusal keeps the old, larger one.
    if (void* smaller = std::realloc(raw, sizeof(uint32_t) + (len + 1) * sizeof(NP_WCHAR)))
        raw = static_cast<char*>(smaller);
    return Finish(raw, len);
}

NP_BSTR np_SysAllocStringLen(const NP_WCHAR* text, uint32_t len) {
    NP_BSTR units = npx_SysAllocStringUnfilled(len);
    if (!units) return nullptr;
    const size_t bytes = static_cast<size_t>(len) * sizeof(NP_WCHAR);
    if (text) {
        std::memcpy(units, text, bytes);
    } else {
        std::memset(units, 0, bytes);
    }
    return units;
}

void np_SysFreeString(NP_BSTR str) {
    if (str) std::free(BlockOf(str));
}

uint32_t np_SysStringLen(NP_BSTR str) {
    if (!str) return 0;
    uint32_t count;
    std::memcpy(&count, BlockOf(str), sizeof count);
    return count / sizeof(NP_WCHAR);
}

}  // extern "C"
