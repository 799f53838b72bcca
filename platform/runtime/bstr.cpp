// Counted strings: a 32-bit byte count, the units, a NUL unit.
#include <cstdlib>
#include <cstring>

#include "nerlo/platform.h"

extern "C" {

NP_BSTR np_SysAllocStringLen(const NP_WCHAR* text, uint32_t len) {
    size_t bytes = static_cast<size_t>(len) * sizeof(NP_WCHAR);
    if (bytes > UINT32_MAX) return nullptr;
    auto* raw = static_cast<char*>(std::malloc(sizeof(uint32_t) + bytes + sizeof(NP_WCHAR)));
    if (!raw) return nullptr;
    uint32_t count = static_cast<uint32_t>(bytes);
    std::memcpy(raw, &count, sizeof count);
    auto* units = reinterpret_cast<NP_WCHAR*>(raw + sizeof(uint32_t));
    if (text) {
        std::memcpy(units, text, bytes);
    } else {
        std::memset(units, 0, bytes);
    }
    units[len] = 0;
    return units;
}

void np_SysFreeString(NP_BSTR str) {
    if (str) std::free(reinterpret_cast<char*>(str) - sizeof(uint32_t));
}

uint32_t np_SysStringLen(NP_BSTR str) {
    if (!str) return 0;
    uint32_t count;
    std::memcpy(&count, reinterpret_cast<char*>(str) - sizeof(uint32_t), sizeof count);
    return count / sizeof(NP_WCHAR);
}

}  // extern "C"
