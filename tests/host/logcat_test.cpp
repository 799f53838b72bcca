// nerlo-logcat on crafted server and database logs, and the line reader under it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/logs/log_reader.h"
#include "host/logcat/level_filter.h"
#include "platform/text/code_page.h"
#include "tests/support/child_process.h"

namespace {

namespace fs = std::filesystem;
using nerlo::logcat::LogEncoding;
using nerlo::logcat::LogReader;
using nerlo::test::ChildProcess;
using nerlo::test::RunProgram;

const std::string kLogcat = NERLO_BIN_DIR "/nerlo-logcat";

// UTF-16LE bytes of text, with the byte-order mark, each byte complemented when asked.
std::string ServerLogBytes(const std::u16string& text, bool complemented) {
    // The mark goes in before the complementing, so a complemented log starts with 00 01 in place
    // of FF FE. Callers that append to an existing log cut these two bytes off with substr(2).
    std::string bytes = "\xFF\xFE";
    for (char16_t unit : text) {
        // Low byte first. U+D55C becomes 5C D5, or A3 2A once complemented; a character beyond
        // U+FFFF arrives here as two surrogate units and takes four bytes.
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    if (complemented)
        for (char& b : bytes) b = static_cast<char>(~b);
    return bytes;
}

// Six lines chosen for the tests below: Hangul and a surrogate pair for decoding, a ruler and a
// hex dump row without a tag for the level filter, and an UNKNOWN level. LogReaderTest counts on
// the six.
const std::u16string kServerLog =
    u"2026/12/17=09:05:01.042 [INFO ] StartServerSocket> socket() Success\r\n"
    u"2026/12/17=09:05:01.043 [DEBUG] OnReceive> (127.0.0.1:50321) \uD55C\uAE00 \U0001F600\r\n"
    u"==============================================================================\r\n"
    u"0000000000000000  48656c6c    |Hell            |\r\n"
    u"2026/12/17=09:05:02.000 [ERROR] GetData> Can't Find Data For pDataKey = ABC\r\n"
    u"2026/12/17=09:05:03.000 [UNKNOWN] Odd> level 7\r\n";

// The same lines as logcat must print them: line ends shortened to a newline, U+D55C as ED 95 9C
// and the surrogate pair joined into the four bytes F0 9F 98 80.
const std::string kServerLogUtf8 =
    "2026/12/17=09:05:01.042 [INFO ] StartServerSocket> socket() Success\n"
    "2026/12/17=09:05:01.043 [DEBUG] OnReceive> (127.0.0.1:50321) \xED\x95\x9C\xEA\xB8\x80 \xF0\x9F\x98\x80\n"
    "==============================================================================\n"
    "0000000000000000  48656c6c    |Hell            |\n"
    "2026/12/17=09:05:02.000 [ERROR] GetData> Can't Find Data For pDataKey = ABC\n"
    "2026/12/17=09:05:03.000 [UNKNOWN] Odd> level 7\n";

class LogcatTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Process id and test name together give each test its own folder, even when several run
        // in parallel processes.
        dir_ = fs::temp_directory_path() / ("nerlo-logcat-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Write(const std::string& name, const std::string& bytes) {
        std::string path = (dir_ / name).string();
        // The stream is a temporary that closes at the end of this statement, so the bytes are
        // written out before the path is returned. Writing to a name that exists truncates that
        // same file, which the follow test relies on.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    fs::path dir_;
};

TEST_F(LogcatTest, PlainAndEncodedServerLogsPrintTheSameUtf8Text) {
    std::string plain = Write("plain.log", ServerLogBytes(kServerLog, false));
    std::string encoded = Write("encoded.log", ServerLogBytes(kServerLog, true));
    for (const std::string& path : {plain, encoded}) {
        auto result = RunProgram({kLogcat, path});
        EXPECT_EQ(result.exitCode, 0) << path;
        EXPECT_EQ(result.out, kServerLogUtf8) << path;
        EXPECT_EQ(result.err, "");
    }
}

TEST_F(LogcatTest, DatabaseLogIsReadInTheAnsiCodePage) {
    std::u16string text =
        u"2026-03-05 14:07:09 \uB370\uC774\uD130\uBCA0\uC774\uC2A4 Open Error\r\n2026-03-05 14:07:10 abc\r\n";
    // The bytes come from the platform's own conversion and carry no mark, so the expected text
    // appears only if logcat picks the ANSI reading and decodes with the same code page.
    std::string path = Write("OmrikDBInterface05.log", nerlo::Utf16ToAnsi(text));
    auto result = RunProgram({kLogcat, path});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(
        result.out,
        "2026-03-05 14:07:09 \xEB\x8D\xB0\xEC\x9D\xB4\xED\x84\xB0\xEB\xB2\xA0\xEC\x9D\xB4\xEC\x8A\xA4 Open Error\n"
        "2026-03-05 14:07:10 abc\n");
}

TEST_F(LogcatTest, LevelKeepsTaggedLinesAtOrAboveAndTheRowsThatFollowThem) {
    std::string path = Write("server.log", ServerLogBytes(kServerLog, true));
    // The level is given in lower case and before the file here, in upper case and after it below;
    // both spellings and both orders must work.
    auto info = RunProgram({kLogcat, "--level", "info", path});
    EXPECT_EQ(info.exitCode, 0);
    // The DEBUG line takes its hex dump rows with it; UNKNOWN always shows.
    EXPECT_EQ(info.out,
              "2026/12/17=09:05:01.042 [INFO ] StartServerSocket> socket() Success\n"
              "2026/12/17=09:05:02.000 [ERROR] GetData> Can't Find Data For pDataKey = ABC\n"
              "2026/12/17=09:05:03.000 [UNKNOWN] Odd> level 7\n");
    auto debug = RunProgram({kLogcat, path, "--level", "DEBUG"});
    // DEBUG is the lowest level, so nothing is filtered and the untagged rows stay too.
    EXPECT_EQ(debug.out, kServerLogUtf8);
}

TEST_F(LogcatTest, SeveralFilesGetHeadersAndAnUnreadableOneFailsTheRun) {
    std::string a = Write("a.log", ServerLogBytes(u"2026/12/17=09:05:01.042 [INFO ] A> one\r\n", false));
    std::string b = Write("b.log", "2026-03-05 14:07:09 two\r\n");
    std::string missing = (dir_ / "missing.log").string();
    // The missing file stands in the middle to show that the run goes on to the next one.
    auto result = RunProgram({kLogcat, a, missing, b});
    EXPECT_EQ(result.exitCode, 1);
    // A blank line separates the second header from the text before it. The missing file gets no
    // header on stdout, only its line on stderr.
    EXPECT_EQ(result.out, "==> " + a + " <==\n2026/12/17=09:05:01.042 [INFO ] A> one\n\n==> " + b +
                              " <==\n2026-03-05 14:07:09 two\n");
    EXPECT_EQ(result.err, "nerlo-logcat: cannot read " + missing + "\n");
    // A folder given for its files is an error, not an empty success.
    auto folder = RunProgram({kLogcat, dir_.string()});
    EXPECT_EQ(folder.exitCode, 1);
    EXPECT_EQ(folder.out, "");
    EXPECT_EQ(folder.err, "nerlo-logcat: cannot read " + dir_.string() + " (a folder: name the log files in it)\n");
}

TEST_F(LogcatTest, AFileThatIsNoLogIsNamedNotPrinted) {
    // The explicit length 24 is needed because the literal contains zero bytes, at the first of
    // which a plain conversion would stop.
    const std::string sqlite = std::string("SQLite format 3\0\x10\0\x01\x01\0@  ", 24) + std::string(100, '\0');
    const std::string log = Write("ok.log", "2026-03-05 14:07:09 two\r\n");
    // After the SQLite header come a UTF-16 text without a date, a marked text whose second unit
    // is U+AC30, and the start of an ELF file. U+AC30 has the low byte 30, the digit 0, so a check
    // that looked at low bytes alone would take it for the start of 2026.
    for (const std::string& bytes :
         {sqlite, std::string("\xFF\xFEh\0i\0\r\0\n\0", 10), std::string("\xFF\xFE\x32\x00\x30\xAC", 6),
          std::string("\x7F"
                      "ELF\x02\x01")}) {
        const std::string path = Write("other.db", bytes);
        auto result = RunProgram({kLogcat, path, log});
        EXPECT_EQ(result.exitCode, 1);
        // The rejected file leaves no header and no blank line, so the good log's header is the
        // very first output.
        EXPECT_EQ(result.out, "==> " + log + " <==\n2026-03-05 14:07:09 two\n");
        EXPECT_EQ(result.err, "nerlo-logcat: " + path +
                                  " is not a Nerlo log (its first bytes are neither a server log's nor a database "
                                  "log's)\n");
    }
}

// Every prefix of a real log has to pass, down to the empty one, because a log that is just being
// started may hold only part of its first line. The answer is no only once a byte rules a log out.
TEST(LogReaderTest, AFileBeginsAsALogWhenItsFirstBytesCanStartOne) {
    using nerlo::logcat::LooksLikeLogStart;
    const std::string server = ServerLogBytes(u"2026/12/17=09:05:01.042 [INFO ] A> one\r\n", false);
    const std::string encoded = ServerLogBytes(u"2026/12/17=09:05:01.042 [INFO ] A> one\r\n", true);
    const std::string database = "2026-03-05 14:07:09 two\r\n";
    for (const std::string& bytes : {server, encoded, database})
        for (size_t length = 0; length <= nerlo::logcat::kLogStartBytes; ++length)
            EXPECT_TRUE(LooksLikeLogStart(std::string_view(bytes).substr(0, length))) << length;
    EXPECT_FALSE(LooksLikeLogStart("SQLite format 3"));
    EXPECT_FALSE(LooksLikeLogStart("2026/03/05 14:07"));  // a server log's date without its byte-order mark
    // The mark promises a server log, whose date is written with slashes; the hyphen of a database
    // date rules it out.
    EXPECT_FALSE(LooksLikeLogStart(ServerLogBytes(u"2026-03-05 14:07:09", false)));
    // Complemented back, the bytes are FF FE 32 00 30 01: the mark, the digit 2, then U+0130,
    // which looks like the digit 0 only in its low byte.
    EXPECT_FALSE(LooksLikeLogStart(std::string("\x00\x01\xCD\xFF\xCF\xFE", 6)));  // a complemented non-ASCII unit
}

TEST_F(LogcatTest, FollowPrintsAppendedLinesOfAnEncodedLog) {
    std::string first = ServerLogBytes(u"2026/12/17=09:05:01.042 [INFO ] A> one\r\n", true);
    std::string path = Write("follow.log", first);
    ChildProcess logcat({kLogcat, "--follow", path});
    std::string line;
    // Waits until logcat has printed the first line, so what is appended next is picked up by
    // following and not by the first read.
    ASSERT_TRUE(logcat.ReadLine(line));
    EXPECT_EQ(line, "2026/12/17=09:05:01.042 [INFO ] A> one");
    // The appended line arrives in two writes split inside a UTF-16 unit.
    std::string more = ServerLogBytes(u"2026/12/17=09:05:02.000 [WARN ] B> \uD55C two\r\n", true).substr(2);
    { std::ofstream(path, std::ios::binary | std::ios::app) << more.substr(0, 41); }
    { std::ofstream(path, std::ios::binary | std::ios::app) << more.substr(41); }
    // The cut at byte 41 is odd: unit 20, the first 0 of .000, has its low byte in the first write
    // and its high byte in the second. Reading the line here also matters for the next step, which
    // truncates the file and would lose text not yet read.
    ASSERT_TRUE(logcat.ReadLine(line));
    EXPECT_EQ(line, "2026/12/17=09:05:02.000 [WARN ] B> \xED\x95\x9C two");
    // A file started afresh is read from its beginning again: shorter in place,
    // or replaced by a new file longer than what was read.
    Write("follow.log", ServerLogBytes(u"2026/12/18=00:00:00.001 [INFO ] C> three\r\n", false));
    // The file shrinks from 166 bytes (82 and 84 appended) to 86, which gives the restart away.
    // The new text is not complemented, so the encoding must be detected afresh as well.
    ASSERT_TRUE(logcat.ReadLine(line));
    EXPECT_EQ(line, "2026/12/18=00:00:00.001 [INFO ] C> three");
    // At 222 bytes the new file is longer than the 86 already read, so its size alone looks like
    // an append; logcat has to notice that the path now leads to another file.
    std::string longer = Write("follow.new", "2026-03-05 14:07:09 " + std::string(200, 'd') + "\r\n");
    // The file is written under another name and then renamed over the path, so the follower
    // cannot open a half-written one.
    fs::rename(longer, path);
    ASSERT_TRUE(logcat.ReadLine(line));
    EXPECT_EQ(line, "2026-03-05 14:07:09 " + std::string(200, 'd'));
    // Following does not end by itself, so the program is ended with SIGTERM.
    logcat.Stop();
}

TEST_F(LogcatTest, ALargeLogIsReadAPieceAtATimeNotHeldWhole) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#else
    // 48 MB of log under a 64 MB address space: reading it whole needs several times the file.
    std::u16string line = u"2026/12/17=09:05:01.042 [INFO ] Pump> a line of a long day's server log\r\n";
    std::u16string text;
    for (int i = 0; i < 2000; ++i) text += line;
    // One block is 2000 lines of 73 units, 292000 bytes, with its mark cut off: a mark may stand
    // only at the start of the file.
    std::string block = ServerLogBytes(text, true).substr(2);
    std::string path = (dir_ / "large.log").string();
    {
        std::ofstream out(path, std::ios::binary);
        // An empty text yields the complemented mark alone. Whole blocks follow until 48 MiB is
        // reached, 173 of them, so the file ends with a complete line.
        out << ServerLogBytes(u"", true);
        while (out.tellp() < 48 << 20) out << block;
    }
    // The shell receives kLogcat as $0 and the path as $1. ulimit -v counts in KiB and is
    // inherited by logcat. Its output goes to a file, so that only the last line travels through
    // the pipe, and the && chain passes a failure of logcat on as the exit code.
    auto result = RunProgram(
        {"/bin/sh", "-c", "ulimit -v 65536 && \"$0\" \"$1\" > \"$1.txt\" && tail -n 1 \"$1.txt\"", kLogcat, path});
    EXPECT_EQ(result.exitCode, 0);
    // The last line shows that the reading got to the end of the file.
    EXPECT_EQ(result.out, "2026/12/17=09:05:01.042 [INFO ] Pump> a line of a long day's server log\n");
    EXPECT_EQ(result.err, "");
#endif
}

TEST_F(LogcatTest, OptionMistakesGetOneLineAndExitCodeTwo) {
    struct Case {
        std::vector<std::string> args;
        // The whole stderr text, prefix and newline included.
        std::string err;
    } cases[] = {
        {{}, "nerlo-logcat: no log file given (see --help)\n"},
        {{"--level"}, "nerlo-logcat: --level needs a value\n"},
        {{"--level", "warn2", "x.log"}, "nerlo-logcat: --level takes DEBUG, INFO, WARN, ERROR or FATAL, not 'warn2'\n"},
        {{"--tail", "x.log"}, "nerlo-logcat: unknown option '--tail' (see --help)\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{kLogcat};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto result = RunProgram(argv);
        // x.log is not created by this test: option mistakes are reported before a file is opened,
        // with 2 and not the 1 of an unreadable file.
        EXPECT_EQ(result.exitCode, 2) << c.err;
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, "");
    }
    auto help = RunProgram({kLogcat, "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("usage: nerlo-logcat FILE..."), std::string::npos);
}

TEST(LogReaderTest, GivesTheSameLinesAtEverySplitPoint) {
    for (bool complemented : {false, true}) {
        std::string bytes = ServerLogBytes(kServerLog, complemented);
        LogReader whole;
        std::vector<std::string> expected = whole.Feed(bytes);
        // Checked first, so that the comparisons below cannot succeed on two empty lists.
        ASSERT_EQ(expected.size(), 6u);
        // Both ends are included, so one of the two pieces is empty at the first and last split.
        // In between, the cut falls inside the mark, a unit, the surrogate pair and a line end.
        for (size_t split = 0; split <= bytes.size(); ++split) {
            LogReader reader;
            std::vector<std::string> lines = reader.Feed(bytes.substr(0, split));
            // Feed hands out only completed lines and keeps the rest for the next call, so the
            // results of both calls are joined in order.
            for (std::string& line : reader.Feed(bytes.substr(split))) lines.push_back(std::move(line));
            ASSERT_EQ(lines, expected) << "split at " << split;
            EXPECT_EQ(reader.Encoding(), complemented ? LogEncoding::Utf16Complemented : LogEncoding::Utf16Plain);
        }
        // A single byte per call is the hardest case: the reader has to carry half a mark, half a
        // unit and half a surrogate pair from one call to the next.
        LogReader byteByByte;
        std::vector<std::string> lines;
        for (char b : bytes)
            for (std::string& line : byteByByte.Feed(std::string_view(&b, 1))) lines.push_back(std::move(line));
        EXPECT_EQ(lines, expected);
    }
}

TEST(LogReaderTest, DetectsTheEncodingFromTheFirstBytes) {
    EXPECT_EQ(nerlo::logcat::DetectLogEncoding(""), LogEncoding::Unknown);
    // One FF may still become the mark, so the decision waits for the second byte.
    EXPECT_EQ(nerlo::logcat::DetectLogEncoding("\xFF"), LogEncoding::Unknown);
    EXPECT_EQ(nerlo::logcat::DetectLogEncoding("\xFF\xFE"), LogEncoding::Utf16Plain);
    EXPECT_EQ(nerlo::logcat::DetectLogEncoding(std::string("\x00\x01", 2)), LogEncoding::Utf16Complemented);
    // Two bytes that form neither mark settle on the ANSI reading; 20 is how a database log's year
    // begins.
    EXPECT_EQ(nerlo::logcat::DetectLogEncoding("20"), LogEncoding::Ansi);
}

TEST(LogReaderTest, DamagedTextBecomesReplacementCharactersNotACrash) {
    LogReader reader;
    // A lone surrogate, then a file cut inside a unit with no line end.
    std::string bytes = std::string("\xFF\xFE", 2) + std::string("A\0\x00\xD8\r\0\n\0B\0C", 11);
    std::vector<std::string> lines = reader.Feed(bytes);
    // B and the odd byte stay in the reader, as no line end has followed them.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "A\xEF\xBF\xBD");
    // Finish gives out the text left without a line end; the half unit at its end becomes U+FFFD,
    // the bytes EF BF BD.
    lines = reader.Finish();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "B\xEF\xBF\xBD");
}

TEST(LevelFilterTest, LineLevelReadsOnlyAWellFormedTag) {
    using nerlo::logcat::LineLevel;
    EXPECT_EQ(LineLevel("2026/12/17=09:05:01.042 [WARN ] x"), 3);
    EXPECT_EQ(LineLevel("2026/12/17=09:05:01.042 [FATAL] x"), 5);
    // 0 is a tag with an unknown level, which is always shown. It differs from nullopt, which
    // means no usable tag, as on rows that follow the line before them.
    EXPECT_EQ(LineLevel("2026/12/17=09:05:01.042 [UNKNOWN] x"), 0);
    EXPECT_EQ(LineLevel("2026/12/17=09:05:01.042 [BOGUS] x"), std::nullopt);
    // The tag counts only after a server log's date form; with a database date the same tag is
    // plain text.
    EXPECT_EQ(LineLevel("2026-12-17 09:05:01 [WARN ] x"), std::nullopt);
    EXPECT_EQ(LineLevel("2026/12/17=09:05:01.042 [WARN"), std::nullopt);
    EXPECT_EQ(LineLevel(""), std::nullopt);
}

}  // namespace
