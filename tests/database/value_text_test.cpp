// How values become text without the general formatters: "%f" of doubles
// against the C library's own, and driver bytes widened directly when they are
// ASCII against the character-set decoder.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "database/odbc/fixed_point_text.h"
#include "database/odbc/odbc_text.h"
#include "platform/text/code_page.h"

namespace {

using namespace nerlo;

std::string FixedPointText(double value) {
    char text[kFixedPointTextCapacity];
    return std::string(text, WriteFixedPoint(value, text));
}

std::string PrintfText(double value) {
    char text[kFixedPointTextCapacity];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

// Ties at the sixth decimal (0.0078125 is exactly 7812.5 millionths) round to
// even; negative values that round to zero keep their sign; values beyond the
// 64-bit fast range, tiny ones, infinities and NaN take the general path.
TEST(FixedPointText, WritesWhatPrintfWrites) {
    const double values[] = {0.0,
                             -0.0,
                             1.5,
                             2.25,
                             -2.25,
                             1.0 / 3.0,
                             0.0078125,
                             0.0234375,
                             -0.0078125,
                             0.0000005,
                             -0.0000004,
                             123456.1234565,
                             9.999999e12 + 0.5,
                             1.8e13,
                             1.9e13,
                             1e300,
                             -1e300,
                             DBL_MAX,
                             DBL_MIN,
                             std::numeric_limits<double>::denorm_min(),
                             static_cast<double>(1.1f),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()};
    for (const double value : values) EXPECT_EQ(FixedPointText(value), PrintfText(value)) << value;
    EXPECT_NE(FixedPointText(std::nan("")).find("nan"), std::string::npos);
}

TEST(FixedPointText, AgreesWithPrintfOnManyValues) {
    std::mt19937_64 random(20240105);
    for (int i = 0; i < 200000; ++i) {
        double value = 0;
        switch (i % 3) {
            case 0:  // any bit pattern
                value = std::bit_cast<double>(random());
                break;
            case 1:  // decimal fractions such as rows hold
                value = static_cast<double>(static_cast<int64_t>(random() % 2000000000) - 1000000000) / 1000.0;
                break;
            default:  // binary fractions: many exact ties at the sixth decimal
                value = static_cast<double>(random() % 2000000000) / 128.0 / static_cast<double>(1 << (random() % 20));
                break;
        }
        if (std::isnan(value)) continue;
        ASSERT_EQ(FixedPointText(value), PrintfText(value)) << std::hexfloat << value;
    }
}

// Around the 16-byte blocks of the direct path: every length up to three blocks,
// all ASCII and with one non-ASCII character at each position, gives what the
// decoder gives; the text ends at its first zero byte and is appended.
TEST(DriverText, AsciiAndNonAsciiTextsOfEveryLengthDecodeAlike) {
    for (std::size_t nLength = 0; nLength <= 48; ++nLength) {
        std::string ascii;
        for (std::size_t i = 0; i < nLength; ++i) ascii += static_cast<char>('!' + (i * 7) % 94);
        std::u16string strOut = u"<";
        AppendDriverText(ascii, "UTF-8", true, strOut);
        EXPECT_EQ(strOut, u"<" + nerlo::DecodeCodePage(ascii, "UTF-8")) << nLength;
        for (std::size_t nAt = 0; nAt < nLength; ++nAt) {
            std::string mixed = ascii;
            mixed.replace(nAt, 1, "\xED\x95\x9C");  // U+D55C
            strOut.clear();
            AppendDriverText(mixed, "UTF-8", true, strOut);
            EXPECT_EQ(strOut, nerlo::DecodeCodePage(mixed, "UTF-8")) << nLength << " at " << nAt;
        }
    }
    std::u16string strOut;
    AppendDriverText(std::string_view("abc\0def", 7), "UTF-8", true, strOut);
    EXPECT_EQ(strOut, u"abc");
}

TEST(DriverText, Utf8CharsetNames) {
    for (const char* pName : {"UTF-8", "utf-8", "UTF8", "utf8", "Utf-8"})
        EXPECT_TRUE(IsUtf8CharsetName(pName)) << pName;
    for (const char* pName : {"", "UTF", "UTF-", "UTF-16", "UTF-8 ", "UTF88", "ANSI_X3.4-1968", "CP949"}) {
        EXPECT_FALSE(IsUtf8CharsetName(pName)) << pName;
    }
    EXPECT_FALSE(IsUtf8CharsetName(nullptr));
}

}  // namespace
