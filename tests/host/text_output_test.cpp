// The texts the host builds: JSON strings for the demo page, its TCP lines and nicknames, and sql's tables.
#include <gtest/gtest.h>

#include "host/chat/chat_room.h"
#include "host/chat/json_text.h"
#include "host/commands/table_printer.h"
#include "platform/text/utf.h"

namespace {

using nerlo::host::FormatTable;
using nerlo::host::JsonQuote;
using nerlo::host::NicknameProblem;
using nerlo::host::TcpMessages;

// Compares the texts the host builds with exact expected strings, each function on its own and
// without a running host. The rows sit at the borders where bytes, UTF-16 units and characters
// give different counts, since each function has to measure in the right one.
TEST(JsonQuoteTest, EscapesWhatWouldEndOrBreakTheString) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", "\"\""},
        {"plain", "\"plain\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"a\nb\rc\td", "\"a\\nb\\rc\\td\""},
        {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
        {"</script> \xED\x95\x9C", "\"</script> \xED\x95\x9C\""},  // UTF-8 passes unchanged
    };
    for (const Case& c : cases) EXPECT_EQ(JsonQuote(c.in), c.out) << c.in;
}

TEST(FormatTableTest, AlignsByCharactersAndDropsTrailingBlanks) {
    // The two Hangul characters take six bytes but count as two, so "alpha" sets the column width:
    // five characters and a blank make six dashes.
    std::string table = FormatTable({"id", "name"}, {{"1", "alpha"}, {"22", "\xED\x95\x9C\xEA\xB8\x80"}, {"3", ""}});
    EXPECT_EQ(table,
              "id | name\n"
              "---+------\n"
              "1  | alpha\n"
              "22 | \xED\x95\x9C\xEA\xB8\x80\n"
              "3  |\n");
}

TEST(FormatTableTest, NamesOnlyAndShortRows) {
    EXPECT_EQ(FormatTable({"answer"}, {}), "answer\n------\n");
    // A row with fewer cells than there are headings is filled up with empty ones.
    EXPECT_EQ(FormatTable({"a", "b"}, {{"x"}}), "a | b\n--+--\nx |\n");
}

TEST(TcpMessagesTest, ALineTooLongForTheLengthFieldIsCutBetweenCharacters) {
    const std::string han = "\xED\x95\x9C";  // three bytes
    struct Case {
        std::string from, text;
        // Counted in bytes, label included. With limit 11 the label "ws a: " takes six and leaves
        // five, enough for one three-byte character but not two, so the second moves to the next
        // message.
        size_t limit;
        std::vector<std::string> out;
    } cases[] = {
        {"ws a", "hi", 8, {"ws a: hi"}},
        {"ws a", "hello", 10, {"ws a: hell", "ws a: o"}},
        {"ws a", han + han + "x", 11, {"ws a: " + han, "ws a: " + han + "x"}},
        // The label leaves no room for a character: the line itself is cut.
        {"tcp 127.0.0.1:5000", "ab", 9, {"tcp 127.0", ".0.1:5000", ": ab"}},
    };
    for (const Case& c : cases) EXPECT_EQ(TcpMessages(c.from, c.text, c.limit), c.out) << c.text;
}

TEST(NicknameTest, APageNameCannotPassForAnotherPeer) {
    // Compared without regard to case, so ALICE collides with alice.
    const std::vector<std::string> taken = {"ws 127.0.0.1:5000", "tcp 127.0.0.1:5001", "alice"};
    struct Case {
        std::u16string name;
        // Empty means the name is accepted. "wsx" passes because the address rule needs a blank
        // after ws or tcp, and 23 letters plus an emoji pass as 24 characters although they are 25
        // units.
        std::string problem;
    } cases[] = {
        {u"bob", ""},
        {u"\uD55C\uAE00 \U0001F600", ""},
        {std::u16string(23, u'x') + u"\U0001F600", ""},  // a pair counts as one character
        {std::u16string(25, u'x'), "a name has at most 24 characters"},
        {u"", "usage: /nick NAME"},
        {u"alice", "the name alice is taken"},
        {u"ALICE", "the name ALICE is taken"},
        {u"ws 127.0.0.1:5002", "a name cannot start like an address (ws ..., tcp ...)"},
        {u"TCP 10.0.0.1:1", "a name cannot start like an address (ws ..., tcp ...)"},
        {u"wsx", ""},
        {u"bad\u001b[2J", "a name cannot hold control characters"},
        {u"bad\u0085", "a name cannot hold control characters"},
    };
    for (const Case& c : cases) EXPECT_EQ(NicknameProblem(c.name, taken), c.problem) << nerlo::Utf16ToUtf8(c.name);
}

}  // namespace
