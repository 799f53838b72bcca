#include "database/odbc/fixed_point_text.h"

#include <bit>
#include <charconv>
#include <cstdint>

namespace nerlo {

namespace {

__extension__ typedef unsigned __int128 Uint128;

constexpr uint64_t kMicros = 1000000;

// The value rounded to millionths (nearest, ties to even, as "%f" rounds), when
// its magnitude in millionths fits 64 bits and it is neither tiny nor infinite
// nor NaN; false for the others. value = mantissa * 2^-shift exactly, so the
// rounding is done on the exact product mantissa * 10^6 (below 2^73).
bool RoundToMicros(uint64_t nBits, uint64_t& nMicros) {
    const int nExponent = static_cast<int>((nBits >> 52) & 0x7ff);
    const uint64_t nFraction = nBits & ((uint64_t{1} << 52) - 1);
    if (nExponent == 0x7ff) return false;
    const uint64_t nMantissa = nExponent == 0 ? nFraction : nFraction | (uint64_t{1} << 52);
    const int nShift = nExponent == 0 ? 1074 : 1075 - nExponent;
    if (nShift < 0 || nShift > 120) return false;
    const Uint128 nScaled = static_cast<Uint128>(nMantissa) * kMicros;
    Uint128 nRounded = nScaled >> nShift;
    if (nShift > 0) {
        const Uint128 nRest = nScaled & ((Uint128{1} << nShift) - 1);
        const Uint128 nHalf = Uint128{1} << (nShift - 1);
        if (nRest > nHalf || (nRest == nHalf && (nRounded & 1) != 0)) ++nRounded;
    }
    if ((nRounded >> 64) != 0) return false;
    nMicros = static_cast<uint64_t>(nRounded);
    return true;
}

}  // namespace

char* WriteFixedPoint(double value, char* pOut) {
    const uint64_t nBits = std::bit_cast<uint64_t>(value);
    uint64_t nMicros = 0;
    if (!RoundToMicros(nBits, nMicros)) {
        return std::to_chars(pOut, pOut + kFixedPointTextCapacity, value, std::chars_format::fixed, 6).ptr;
    }
    char* p = pOut;
    if ((nBits >> 63) != 0) *p++ = '-';  // also for -0.0 and values that round to zero, as "%f" writes them
    p = std::to_chars(p, pOut + kFixedPointTextCapacity, nMicros / kMicros).ptr;
    *p++ = '.';
    auto nDecimals = static_cast<uint32_t>(nMicros % kMicros);
    for (int i = 5; i >= 0; --i) {
        p[i] = static_cast<char>('0' + nDecimals % 10);
        nDecimals /= 10;
    }
    return p + 6;
}

}  // namespace nerlo
