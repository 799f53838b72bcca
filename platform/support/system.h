// Process facts and system texts.
#pragma once

#include <cstdint>
#include <string>

namespace nerlo {

// Absolute path of the host program (/proc/self/exe).
std::string ExecutablePath();
// Its folder, without a trailing separator.
std::string ExecutableDir();
// The system's text for an errno value.
std::u16string ErrorText(int code);

// 128 random bits in the Windows GUID field layout (version 4), from a fast
// generator of the calling thread seeded once from the kernel: unique within
// the process, not meant to be unguessable from outside it.
struct Guid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
Guid NewGuid();

}  // namespace nerlo
