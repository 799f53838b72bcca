// "%f" of a double (six decimals, the C locale's decimal point), written without
// the general floating-point formatter for the values rows usually hold.
#pragma once

#include <cstddef>

namespace nerlo {

// Characters of "%f" written to pOut; returns the end. pOut must have room for
// kFixedPointTextCapacity characters (the largest double has 309 integer digits).
inline constexpr std::size_t kFixedPointTextCapacity = 400;
char* WriteFixedPoint(double value, char* pOut);

}  // namespace nerlo
