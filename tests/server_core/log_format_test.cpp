// printf-style formatting of UTF-16 log texts: the conversions the log formats
// use, 32-bit integers without a length modifier, and the cut at the buffer size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text/utf.h"
#include "server_core/log_format.h"

namespace nerlo {
namespace {

std::string Utf8(const std::u16string& text) {
    return Utf16ToUtf8(text);
}

TEST(LogFormat, ConversionsAsTheLogFormatsUseThem) {
    const std::u16string name = u"StartServerSocket";
    struct Case {
        std::u16string text;
        std::string expected;
    };
    // The cases cover the following rules. Precision on %X sets a minimum digit count, so %.8X
    // turns 0x1234 into 00001234. Without a length modifier only the low 32 bits count, so
    // 0x100000005 prints as 5, while %I64u and %lld take all 64. A missing or mismatched argument
    // adds nothing, and a null string prints as (null).
    const std::vector<Case> cases = {
        {FormatText(u"%04d/%02d/%02d=%02d:%02d:%02d.%03d", 2026, 1, 7, 3, 4, 5, 6), "2026/01/07=03:04:05.006"},
        {FormatText(u"[%-5s] %s", u"WARN", u"x"), "[WARN ] x"},
        {FormatText(u"[%-5s]", u"UNKNOWN"), "[UNKNOWN]"},
        {FormatText(u"%s> Bind(%d) Fail, ErrCode = %d", name, 9000, -98),
         "StartServerSocket> Bind(9000) Fail, ErrCode = -98"},
        {FormatText(u"%016d", 32), "0000000000000032"},
        {FormatText(u"%02x%02x", 0x0a, 0xff), "0aff"},
        {FormatText(u"%X %x", 0xBEEFu, 0xBEEFu), "BEEF beef"},
        {FormatText(u"%.8X%.4X", 0x1234u, 0xAu), "00001234000A"},
        {FormatText(u"nSocketKey = %I64u", uint64_t{18446744073709551615u}), "nSocketKey = 18446744073709551615"},
        {FormatText(u"%d", int64_t{0x100000005}), "5"},  // 32 bits without a modifier
        {FormatText(u"%u", -1), "4294967295"},
        {FormatText(u"%lld", int64_t{-5000000000}), "-5000000000"},
        {FormatText(u"%5d|%-5d|%05d", -42, 42, -42), "  -42|42   |-0042"},
        {FormatText(u"100%% %c", 'A'), "100% A"},
        {FormatText(u"%.3s", u"abcdef"), "abc"},
        {FormatText(u"%s and %d", u"only text"), "only text and "},  // missing argument
        {FormatText(u"%d", u"text"), ""},                            // mismatched argument
        {FormatText(u"%s", static_cast<const char16_t*>(nullptr)), "(null)"},
        {FormatText(u"trailing %"), "trailing "},
    };
    // Comparing in UTF-8 lets a failed check print readable text.
    for (const Case& c : cases) EXPECT_EQ(Utf8(c.text), c.expected);
}

TEST(LogFormat, TextIsCutToTheBuffer) {
    const std::u16string longText(5000, u'x');
    // The limit includes the terminator, so 5000 units are cut to one less than the buffer size.
    EXPECT_EQ(FormatText(u"%s", longText).size(), kLogTextUnits - 1);
    EXPECT_EQ(FormatText(u"ab%s", longText).substr(0, 3), u"abx");
    const std::array<LogArg, 1> args{LogArg(u"abcdef")};
    // A buffer of 4 units leaves room for three characters, hence "abc". A size of 0 has no room
    // even for the terminator and gives empty text.
    EXPECT_EQ(FormatLogText(u"%s", args, 4), u"abc");
    EXPECT_EQ(FormatLogText(u"%s", args, 0), u"");
}

}  // namespace
}  // namespace nerlo
