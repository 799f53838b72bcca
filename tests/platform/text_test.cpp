// Text conversions, code pages, GUIDs and the test clock.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/npx.h"
#include "platform/support/system.h"
#include "platform/text/ascii_runs.h"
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

// One character between ASCII runs of every length, so that it falls on every
// position of the words the conversions read at once, and at both ends.
struct Embedded {
    std::u16string text;
    std::string utf8;  // what the text encodes to
    std::string wire;  // bytes that decode to decoded
    std::u16string decoded;
};

TEST(Utf8, EveryCharacterAtEveryPositionOfARun) {
    const Embedded cases[] = {
        {u"\u00E9", "\xC3\xA9", "\xC3\xA9", u"\u00E9"},
        {u"\uD55C", "\xED\x95\x9C", "\xED\x95\x9C", u"\uD55C"},
        {u"\U0001F600", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", u"\U0001F600"},
        {u"\x7F", "\x7F", "\x7F", u"\x7F"},
        {u"\u0080", "\xC2\x80", "\xC2\x80", u"\u0080"},
        {u"\xD800", "\xEF\xBF\xBD", "\xFF", u"\uFFFD"},                      // lone high surrogate; invalid byte
        {u"\xDC00", "\xEF\xBF\xBD", "\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},  // lone low; overlong
    };
    for (const Embedded& c : cases) {
        for (size_t before = 0; before <= 33; ++before) {
            for (size_t after = 0; after <= 9; ++after) {
                const std::u16string left(before, u'a');
                const std::u16string right(after, u'z');
                const std::string left8(before, 'a');
                const std::string right8(after, 'z');
                const std::string encoded = Utf16ToUtf8(left + c.text + right);
                EXPECT_EQ(encoded, left8 + c.utf8 + right8) << before << " " << after;
                EXPECT_EQ(Utf8Length(left + c.text + right), encoded.size());
                EXPECT_EQ(Utf8ToUtf16(left8 + c.wire + right8), left + c.decoded + right) << before << " " << after;
                size_t units = 0;
                const std::u16string text = left + c.text + right;
                EXPECT_EQ(TerminatedUtf8Length(text.c_str(), units), encoded.size()) << before << " " << after;
                EXPECT_EQ(units, text.size());
            }
        }
    }
    size_t units = 7;
    EXPECT_EQ(TerminatedUtf8Length(nullptr, units), 0u);
    EXPECT_EQ(units, 0u);
}

// Every kernel set this processor runs converts the same whole 16-character
// steps: up to the first character that is not ASCII (for the narrowing, not in
// 1..0x7F: the NUL ends the text), within the input or the room, whatever the
// alignment; nothing is written past what is returned.
TEST(AsciiRuns, EverySetStopsAtTheSameStep) {
    constexpr char16_t kUntouched = 0x5A5A;
    for (const ascii_runs::Kernels& kernels : ascii_runs::Supported()) {
        SCOPED_TRACE(kernels.name);
        alignas(64) uint8_t bytes[192];
        std::vector<char16_t> wide(192);
        for (size_t offset = 0; offset < 32; offset += 7) {
            for (size_t n = 0; n <= 100; n += 3) {
                for (size_t stop = 0; stop <= n; ++stop) {
                    for (size_t i = 0; i < n; ++i) bytes[offset + i] = static_cast<uint8_t>('a' + i % 26);
                    if (stop < n) bytes[offset + stop] = 0x80 | static_cast<uint8_t>(stop);
                    std::fill(wide.begin(), wide.end(), kUntouched);
                    const size_t done = kernels.widen(bytes + offset, n, wide.data());
                    ASSERT_EQ(done, std::min(stop, n) / 16 * 16) << offset << " " << n << " " << stop;
                    for (size_t i = 0; i < done; ++i) ASSERT_EQ(wide[i], bytes[offset + i]);
                    ASSERT_EQ(wide[done], kUntouched);
                }
            }
        }
        alignas(64) char16_t text[320];
        char narrow[320];
        const char16_t stoppers[] = {0x80, 0x100, 0xD800, 0xFFFF, 0};
        for (const size_t offset : {size_t{0}, size_t{16}}) {  // on a 64-byte boundary, and 32 bytes past one
            for (const char16_t stopper : stoppers) {
                for (size_t stop = 0; stop <= 130; ++stop) {
                    for (const size_t room : {0, 15, 16, 31, 32, 33, 48, 64, 100, 200}) {
                        for (size_t i = 0; i < std::size(text); ++i) text[i] = static_cast<char16_t>('a' + i % 26);
                        text[offset + stop] = stopper;
                        text[offset + 140] = 0;
                        std::fill(std::begin(narrow), std::end(narrow), '#');
                        const size_t done = kernels.narrowUntilNul(text + offset, narrow, room);
                        ASSERT_EQ(done, std::min(stop, room) / 16 * 16) << offset << " " << stop << " " << room;
                        for (size_t i = 0; i < done; ++i) ASSERT_EQ(narrow[i], static_cast<char>(text[offset + i]));
                        ASSERT_EQ(narrow[done], '#');
                    }
                }
            }
        }
    }
}

TEST(Utf16View, LengthAtEveryAlignmentAndNull) {
    std::u16string buffer(64, u'x');
    for (size_t offset = 0; offset < 8; ++offset) {
        for (size_t length = 0; length <= 21; ++length) {
            std::u16string copy = buffer;
            copy[offset + length] = u'\0';
            EXPECT_EQ(Utf16View(copy.data() + offset).size(), length) << offset;
        }
    }
    EXPECT_TRUE(Utf16View(nullptr).empty());
}

// The length scans read whole aligned blocks past the terminator: a text that
// ends at the last unit before an unreadable page must not make them fault.
TEST(Utf16View, TextEndingBeforeAnUnreadablePage) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* pages = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(mprotect(static_cast<char*>(pages) + page, page, PROT_NONE), 0);
    auto* end = reinterpret_cast<char16_t*>(static_cast<char*>(pages) + page) - 1;
    *end = u'\0';
    for (size_t length = 0; length <= 40; ++length) {
        char16_t* text = end - length;
        for (size_t i = 0; i < length; ++i) text[i] = i % 7 == 3 ? u'\u00E9' : u'a';
        size_t units = 0;
        EXPECT_EQ(Utf16View(text).size(), length);
        EXPECT_EQ(TerminatedUtf8Length(text, units), length + length / 7 + (length % 7 > 3 ? 1 : 0));
        EXPECT_EQ(units, length);
    }
    munmap(pages, 2 * page);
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

// glibc's CP949 steps over A2 E8 before it reports it: the pair is one bad
// character, and neither the byte after it nor the end of the input is lost.
TEST(CodePage, ASequenceTheConverterSkipsItselfIsReplacedOnce) {
    const struct {
        std::string_view bytes;
        std::u16string_view text;
    } cases[] = {
        {"\xA2\xE8", u"\uFFFD"},
        {"\xA2\xE8"
         "A",
         u"\uFFFD"
         "A"},
        {"a\xA2\xE8"
         "b",
         u"a\uFFFD"
         "b"},
        {"a\xA2\xE8\xA2\xE8\xFF", u"a\uFFFD\uFFFD\uFFFD"},
        {"a\xFF\xA2\xE8", u"a\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) EXPECT_EQ(DecodeCodePage(c.bytes, "CP949"), c.text) << testing::PrintToString(c.bytes);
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

    // Each thread has a generator of its own, seeded apart from the others.
    constexpr int kThreads = 4;
    constexpr int kEach = 2000;
    std::vector<std::vector<std::string>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&made, t] {
            for (int i = 0; i < kEach; ++i) {
                const Guid guid = NewGuid();
                made[t].push_back(std::string(reinterpret_cast<const char*>(&guid), sizeof guid));
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (const auto& keys : made) seen.insert(keys.begin(), keys.end());
    EXPECT_EQ(seen.size(), 100u + kThreads * kEach);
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
