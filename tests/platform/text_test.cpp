// Text conversions, code pages, GUIDs and the test clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "platform/runtime/npx.h"
#include "platform/support/system.h"
#include "platform/text/code_page.h"
#include "platform/text/utf.h"

namespace {

using namespace nerlo;

struct Utf8Case {
    std::string bytes;
    std::u16string text;
};

TEST(Utf8, InvalidInputBecomesReplacementCharacters) {
    const Utf8Case cases[] = {
        {"plain", u"plain"},
        {"\xC3\xA9", u"\u00E9"},
        {"\xED\x95\x9C\xEA\xB8\x80", u"\uD55C\uAE00"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"a\xFF"
         "b",
         u"a\uFFFD"
         "b"},
        {"\xC3", u"\uFFFD"},                      // truncated sequence
        {"\xC0\xAF", u"\uFFFD\uFFFD"},            // overlong form
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
        {"\x80x", u"\uFFFDx"},                    // stray continuation byte
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const Utf8Case& c : cases) EXPECT_EQ(Utf8ToUtf16(c.bytes), c.text) << c.bytes;
}

TEST(Utf8, RoundTripAndLoneSurrogates) {
    std::u16string text = u"A\u00E9\uD55C\U0001F600";
    EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(text)), text);
    EXPECT_EQ(Utf16ToUtf8(u"x\xD800y"), "x\xEF\xBF\xBDy");
}

TEST(CodePage, KoreanThroughCp949AndAccentThroughCp1252) {
    std::u16string korean = u"\uD55C\uAE00 \uD14C\uC2A4\uD2B8";
    std::string cp949 = EncodeCodePage(korean, "CP949");
    EXPECT_EQ(cp949, "\xC7\xD1\xB1\xDB \xC5\xD7\xBD\xBA\xC6\xAE");
    EXPECT_EQ(DecodeCodePage(cp949, "CP949"), korean);
    EXPECT_EQ(EncodeCodePage(u"\u00E9", "CP1252"), "\xE9");
    EXPECT_EQ(DecodeCodePage("\xE9", "CP1252"), u"\u00E9");
}

TEST(CodePage, MissingCharactersBecomeQuestionMarksAndBadBytesReplacement) {
    EXPECT_EQ(EncodeCodePage(u"a\uD55Cb", "CP1252"), "a?b");
    EXPECT_EQ(EncodeCodePage(u"a\U0001F600b", "CP949"), "a?b");
    // A lone surrogate is one missing character; what follows it stays.
    EXPECT_EQ(EncodeCodePage(u"a\xD800"
                             u"bc",
                             "CP1252"),
              "a?bc");
    EXPECT_EQ(EncodeCodePage(u"a\xD800\U0001F600b", "CP949"), "a??b");
    EXPECT_EQ(DecodeCodePage("a\xFF"
                             "b",
                             "CP949"),
              u"a\uFFFD"
              "b");
    EXPECT_EQ(DecodeCodePage("\xC7", "CP949"), u"\uFFFD");  // lead byte without its trail
}

TEST(CodePage, AnsiCodePageComesFromTheEnvironment) {
    unsetenv("NERLO_ACP");
    EXPECT_EQ(AnsiCodePage(), "CP949");
    EXPECT_EQ(Utf16ToAnsi(u"\uD55C"), "\xC7\xD1");
    setenv("NERLO_ACP", "CP1252", 1);
    EXPECT_EQ(Utf16ToAnsi(u"\u00E9"), "\xE9");
    EXPECT_EQ(AnsiToUtf16("\xE9"), u"\u00E9");
    unsetenv("NERLO_ACP");
}

TEST(Guid, RandomVersion4InWindowsFieldLayout) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        Guid guid = NewGuid();
        EXPECT_EQ(guid.data3 >> 12, 4);
        EXPECT_EQ(guid.data4[0] & 0xC0, 0x80);
        seen.insert(std::string(reinterpret_cast<const char*>(&guid), sizeof guid));
    }
    EXPECT_EQ(sizeof(Guid), 16u);
    EXPECT_EQ(seen.size(), 100u);
}

TEST(System, ExecutablePathAndErrorText) {
    EXPECT_EQ(ExecutablePath().rfind('/'), ExecutableDir().size());
    EXPECT_EQ(ErrorText(ECONNRESET), u"Connection reset by peer");
}

TEST(TestClock, TickOffsetWrapsAndLocalTimeOverride) {
    npx_SetTickOffsetForTesting(0);
    uint32_t before = npx_GetTickCount();
    npx_SetTickOffsetForTesting(int64_t{1} << 32);
    uint32_t wrapped = npx_GetTickCount();
    EXPECT_LT(wrapped - before, 1000u);  // a full 2^32 offset is invisible in 32 bits
    // 500 ms short of the top, so the milliseconds that pass meanwhile do not wrap it.
    npx_SetTickOffsetForTesting(int64_t(UINT32_MAX) - 500 - before);
    EXPECT_GT(npx_GetTickCount(), UINT32_MAX - 1000u);
    npx_SetTickOffsetForTesting(0);

    NPX_SYSTEMTIME fixed{2024, 1, 5, 5, 9, 3, 7, 250};
    npx_SetLocalTimeForTesting(&fixed);
    NPX_SYSTEMTIME now{};
    npx_GetLocalTime(&now);
    EXPECT_EQ(now.wYear, 2024);
    EXPECT_EQ(now.wHour, 9);
    EXPECT_EQ(now.wMilliseconds, 250);
    npx_SetLocalTimeForTesting(nullptr);
    npx_GetLocalTime(&now);
    EXPECT_GE(now.wYear, 2025);
}

}  // namespace
