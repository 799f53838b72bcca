// Reading, interpreting and composing the decimal length field.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "tcp_server/length_field.h"

namespace {

using nerlo::ComposeLengthField;
using nerlo::DataLengthFromValue;
using nerlo::LengthValueForData;
using nerlo::ReadLengthValue;

// ReadLengthValue stops at the two 32-bit bounds instead of wrapping: one past the maximum,
// "2147483648", must still read as kMax, and any longer run of digits gives the same.
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

struct ReadCase {
    std::string field;
    int32_t value;
};

// Leading white space and one sign are skipped, digits count up to the first other byte, and a
// field without digits reads as 0. So "12ab" is 12 and "+-12" is 0, because the second sign ends
// the number before it starts.
TEST(LengthField, ReadsLikeTextToInteger) {
    // The two cases with a NUL byte pass an explicit size, since a plain literal would end at the
    // NUL. Their literals are split because "\023" in one piece would be a single octal escape.
    const ReadCase cases[] = {
        {"0005", 5},
        {"0000", 0},
        {"  12", 12},
        {"\t\n12", 12},
        {"\v\f\r7", 7},
        {"+012", 12},
        {"-005", -5},
        {"12ab", 12},
        {"abcd", 0},
        {"+-12", 0},
        {"--12", 0},
        {" + 1", 0},
        {"1 23", 1},
        {std::string("1\0"
                     "23",
                     4),
         1},
        {std::string("\0"
                     "123",
                     4),
         0},
        {"    ", 0},
        {"", 0},
        {"2147483647", kMax},
        {"2147483648", kMax},
        {"99999999999999999999999999999999", kMax},
        {"-2147483648", kMin},
        {"-2147483649", kMin},
        {"-99999999999999999999999999999999", kMin},
        {"00000000000000000000000000000000000000042", 42},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReadLengthValue(c.field), c.value) << "field \"" << c.field << "\"";
    }
}

// The length is 64 bits wide because taking the width from a value near the 32-bit minimum leaves
// the 32-bit range.
struct LengthCase {
    int32_t value;
    int32_t width;
    int32_t incFlag;
    int64_t length;
};

TEST(LengthField, DataLengthSubtractsTheWidthOnlyForFlagOne) {
    const LengthCase cases[] = {
        {5, 4, 0, 5},
        {9, 4, 1, 5},
        {9, 4, 2, 9},
        {9, 4, -1, 9},
        {4, 4, 1, 0},
        {3, 4, 1, -1},
        {0, 4, 0, 0},
        {-5, 4, 0, -5},
        {kMax, 4, 1, int64_t{kMax} - 4},
        // Must stay negative instead of wrapping into a huge positive length.
        {kMin, 4, 1, int64_t{kMin} - 4},
        {kMin + 1, 32767, 1, int64_t{kMin} + 1 - 32767},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DataLengthFromValue(c.value, c.width, c.incFlag), c.length)
            << c.value << " width " << c.width << " flag " << c.incFlag;
    }
}

// The last case passes the 32-bit maximum, so the sum of data and field width has to be made in 64
// bits.
TEST(LengthField, ValueForDataCountsTheFieldOnlyForFlagOne) {
    EXPECT_EQ(LengthValueForData(5, 4, 0), 5u);
    EXPECT_EQ(LengthValueForData(5, 4, 1), 9u);
    EXPECT_EQ(LengthValueForData(5, 4, 2), 5u);
    EXPECT_EQ(LengthValueForData(uint64_t{kMax}, 4, 1), uint64_t{kMax} + 4);
}

// An empty optional means that the value has more digits than the width, or that the width is
// below one.
struct ComposeCase {
    uint64_t value;
    int32_t width;
    std::optional<std::string> field;
};

TEST(LengthField, ComposesExactlyTheWidthOrRefuses) {
    const ComposeCase cases[] = {
        {5, 4, "0005"},
        {9, 4, "0009"},
        {9999, 4, "9999"},
        {10000, 4, std::nullopt},
        {0, 1, "0"},
        {7, 1, "7"},
        {10, 1, std::nullopt},
        {123, 3, "123"},
        {1234, 3, std::nullopt},
        {42, 31, std::string(29, '0') + "42"},
        {42, 32, std::string(30, '0') + "42"},
        {42, 100, std::string(98, '0') + "42"},
        {UINT64_MAX, 20, "18446744073709551615"},
        {UINT64_MAX, 19, std::nullopt},
        {5, 0, std::nullopt},
        {5, -4, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ComposeLengthField(c.value, c.width), c.field) << c.value << " width " << c.width;
    }
}

TEST(LengthField, ComposedFieldReadsBackAsItsValue) {
    for (int32_t width = 1; width <= 12; ++width) {
        // None of the values exceeds the 32-bit maximum, so reading back never clamps and the cast
        // below loses nothing.
        for (uint64_t value : {1ull, 9ull, 10ull, 99ull, 12345ull, 2147483647ull}) {
            auto field = ComposeLengthField(value, width);
            // Narrow widths refuse the longer values, such as 12345 at width 4; those pairs have
            // nothing to read back.
            if (!field) continue;
            EXPECT_EQ(field->size(), static_cast<size_t>(width));
            EXPECT_EQ(ReadLengthValue(*field), static_cast<int32_t>(value));
        }
    }
}

}  // namespace
