// Pins the platform's local time for log tests and reads log files back.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/runtime/npx.h"

namespace nerlo::test {

// The real day's last digit: other test programs running at the same time write
// the shared library log under it, so pinned days must avoid it.
inline int RealDayDigit() {
    npx_SetLocalTimeForTesting(nullptr);
    NPX_SYSTEMTIME now{};
    npx_GetLocalTime(&now);
    return now.wDay % 10;
}

// A day of March 2026 with the given last digit (1 to 9 give 1st to 9th, 0 the 10th),
// shifted by tens (0, 1 or 2).
inline uint16_t MarchDayWithDigit(int nDigit, int nTens) {
    return static_cast<uint16_t>(nDigit == 0 ? 10 * (nTens + 1) : nDigit + 10 * nTens);
}

inline void PinLocalTime(uint16_t wDay, uint16_t wHour = 14, uint16_t wMinute = 7, uint16_t wSecond = 9) {
    NPX_SYSTEMTIME time{};
    time.wYear = 2026;
    time.wMonth = 3;
    time.wDay = wDay;
    time.wHour = wHour;
    time.wMinute = wMinute;
    time.wSecond = wSecond;
    npx_SetLocalTimeForTesting(&time);
}

inline std::string ReadFileBytes(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Restores the real clock when a test ends.
struct LocalTimeGuard {
    ~LocalTimeGuard() { npx_SetLocalTimeForTesting(nullptr); }
};

}  // namespace nerlo::test
