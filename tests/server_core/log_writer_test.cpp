// The log writer: file bytes (mark, encoded form, line format), the level table,
// hex dumps, the hour and day changes and the keep period on the test clock,
// directory creation and the two failure paths.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/support/async_socket.h"
#include "platform/support/system.h"
#include "platform/text/utf.h"
#include "server_core/log_writer.h"
#include "tests/server_core/test_support.h"

namespace nerlo {
namespace {

using test::FileExists;
using test::LogLines;
using test::ReadFileBytes;
using test::ReadLogText;

class LogTest : public ::testing::Test {
  protected:
    // The pinned time sets both the file name, svr_20261217.log, and the line prefix,
    // 2026/12/17=10:20:30.456, which is what lets the tests compare whole files byte for byte.
    void SetUp() override { clock.SetLocalTime(2026, 12, 17, 10, 20, 30, 456); }

    std::string FileOf(const std::string& date, const std::string& name = "svr") const {
        return dir.Path() + "/" + name + "_" + date + ".log";
    }
    // Level DEBUG is the lowest threshold, so the default lets every named level through. An
    // encode value of 1 selects the complemented file form, 0 the plain one.
    void Configure(CMyLog& log, const char16_t* level = u"DEBUG", int16_t encode = 0) const {
        log.ConfigureLog(dir.Path16().c_str(), u"svr", level, encode);
    }

    test::TempDir dir;
    test::TestClock clock;
};

// The expected bytes are built by hand rather than read back through a helper, so this test also
// anchors the plain format that the other tests decode with ReadLogText.
TEST_F(LogTest, NewPlainFileStartsWithTheMarkAndHoldsFormattedLines) {
    CMyLog log;
    Configure(log);
    EXPECT_FALSE(FileExists(FileOf("20261217")));  // nothing is opened before the first line
    EXPECT_EQ(log.WriteLog(kLogInfo, u"StartServerSocket> Bind(%d) Success", 9000), 0);
    const std::string expectedText = "2026/12/17=10:20:30.456 [INFO ] StartServerSocket> Bind(9000) Success\r\n";
    std::string expected = "\xFF\xFE";
    // The text is pure ASCII, so its UTF-16 little-endian form is each character followed by a
    // zero byte: 'I' becomes 49 00.
    for (char c : expectedText) expected += std::string{c, '\0'};
    EXPECT_EQ(ReadFileBytes(FileOf("20261217")), expected);
}

// Complementing turns the mark FF FE into 00 01, and the text after it must come back unchanged
// when ReadLogText is told to decode.
TEST_F(LogTest, EncodedFileComplementsEveryByteIncludingTheMark) {
    {
        CMyLog log;
        Configure(log, u"DEBUG", 1);
        log.WriteLog(kLogWarn, u"OnClose> (%s:%d) text", u"127.0.0.1", 5000);
    }
    const std::string bytes = ReadFileBytes(FileOf("20261217"));
    ASSERT_GE(bytes.size(), 2u);
    // The explicit length is needed because the first expected byte is zero; without it the
    // literal would end there and compare as an empty string.
    EXPECT_EQ(bytes.substr(0, 2), std::string("\x00\x01", 2));
    bool bom = false;
    EXPECT_EQ(ReadLogText(FileOf("20261217"), true, &bom),
              "2026/12/17=10:20:30.456 [WARN ] OnClose> (127.0.0.1:5000) text\r\n");
    EXPECT_TRUE(bom);
}

// Each round builds a new log on the same path, so the second one has to notice that the file
// already has content and append without a mark.
TEST_F(LogTest, ExistingFileGetsNoSecondMark) {
    for (int round = 0; round < 2; ++round) {
        CMyLog log;
        Configure(log);
        log.WriteLog(kLogInfo, u"Line %d", round);
    }
    const std::string bytes = ReadFileBytes(FileOf("20261217"));
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    // The text is ASCII, so neither FF nor FE can occur in it, and a hit past offset 2 could only
    // be a second mark.
    EXPECT_EQ(bytes.find("\xFF\xFE", 2), std::string::npos);
    EXPECT_EQ(LogLines(ReadLogText(FileOf("20261217"), false)),
              (std::vector<std::string>{"[INFO ] Line 0", "[INFO ] Line 1"}));
}

// The given name has to be a prefix of a table name, not the reverse: "W" finds WARN and gives 3,
// while "INFOS" is longer than INFO and gives 100. The empty string is a prefix of everything, so
// it takes the first entry, DEBUG. Case matters, and 100 is the answer for no match.
TEST(LogLevels, NamesAreLookedUpByPrefixInTableOrder) {
    struct Case {
        std::u16string name;
        int32_t level;
    };
    const Case cases[] = {
        {u"DEBUG", 1},  {u"INFO", 2},        {u"WARN", 3}, {u"ERROR", 4},   {u"FATAL", 5}, {u"W", 3},
        {u"E", 4},      {u"F", 5},           {u"I", 2},    {u"", 1},        {u"D", 1},     {u"Info", 100},
        {u"warn", 100}, {u"DEBUGGING", 100}, {u"X", 100},  {u"INFOS", 100},
    };
    for (const Case& c : cases) EXPECT_EQ(CMyLog::GetLogLevel(c.name), c.level) << Utf16ToUtf8(c.name);
}

// Names are padded to five characters, but a number outside the table is still written, as
// UNKNOWN, which is wider and shifts the text. Level 0 lies under the DEBUG threshold of 1 and is
// refused with -1.
TEST_F(LogTest, EveryLevelIsWrittenWithItsPaddedName) {
    CMyLog log;
    Configure(log);
    for (int32_t level : {1, 2, 3, 4, 5, 7}) EXPECT_EQ(log.WriteLog(level, u"Op> %d", level), 0);
    EXPECT_EQ(log.WriteLog(0, u"Op> below DEBUG"), -1);
    EXPECT_EQ(LogLines(ReadLogText(FileOf("20261217"), false)),
              (std::vector<std::string>{"[DEBUG] Op> 1", "[INFO ] Op> 2", "[WARN ] Op> 3", "[ERROR] Op> 4",
                                        "[FATAL] Op> 5", "[UNKNOWN] Op> 7"}));
}

// A dump counts as DEBUG output, so an INFO threshold drops it. The two calls report this
// differently: a dropped line returns -1, a dropped dump 0. Neither creates the file; only the
// first line that passes does.
TEST_F(LogTest, LinesBelowTheThresholdAndDumpsAboveDebugAreDropped) {
    CMyLog log;
    Configure(log, u"INFO");
    const unsigned char bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(log.WriteLog(kLogDebug, u"Op> dropped"), -1);
    EXPECT_EQ(log.WriteHexDump(4, bytes), 0);
    EXPECT_FALSE(FileExists(FileOf("20261217")));
    EXPECT_EQ(log.WriteLog(kLogInfo, u"Op> kept"), 0);
    EXPECT_EQ(LogLines(ReadLogText(FileOf("20261217"), false)), (std::vector<std::string>{"[INFO ] Op> kept"}));
}

// A name without a match yields threshold 100, which even FATAL at 5 does not reach, hence -1. A
// log that was never configured instead returns 0 and writes nothing, so 0 is no proof that a line
// reached a file.
TEST_F(LogTest, UnmatchedLevelNameLeavesTheLogUnconfigured) {
    for (const char16_t* name : {u"warn", u"DEBUGGING"}) {
        CMyLog log;
        Configure(log, name);
        EXPECT_FALSE(log.IsReady());
        EXPECT_EQ(log.WriteLog(kLogFatal, u"Op> never"), -1);  // threshold 100 passes nothing
    }
    CMyLog unconfigured;
    EXPECT_EQ(unconfigured.WriteLog(kLogInfo, u"Op> nowhere"), 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

// Twenty bytes make one full row of 16 and a row of 4 padded to the same width of 78. The offset
// column counts in decimal, so the second row starts at 16 and not at 10. In the text column 0x20
// and 0x7D appear as themselves, while 0x7E, like control bytes and bytes from 0x7F up, becomes a
// dot.
TEST_F(LogTest, HexDumpOfTwentyBytes) {
    CMyLog log;
    Configure(log);
    const unsigned char bytes[20] = {0x41, 0x20, 0x7E, 0x00, 0x7D, 0x7F, 0x80, 0xFF, 'h', 'e',
                                     'l',  'l',  'o',  0x0A, 0x1F, 'Z',  '0',  '1',  '2', '3'};
    EXPECT_EQ(log.WriteHexDump(20, bytes), 0);
    const std::string rule(78, '=');
    const std::vector<std::string> expected = {
        rule,
        "[DEBUG] Data Length = 20",
        "0000000000000000  41207e00  7d7f80ff  68656c6c  6f0a1f5a    |A ..}...hello..Z|",
        "0000000000000016  30313233                                  |0123            |",
        rule,
    };
    const std::vector<std::string> lines = LogLines(ReadLogText(FileOf("20261217"), false));
    EXPECT_EQ(lines, expected);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[2].size(), 78u);
    EXPECT_EQ(lines[3].size(), 78u);
    // LogLines leaves out the time of each line, so the stamp on the length line is checked
    // against the raw text.
    EXPECT_NE(ReadLogText(FileOf("20261217"), false).find("2026/12/17=10:20:30.456 [DEBUG] Data Length = 20\r\n"),
              std::string::npos);
    // Bad input has its own codes: -1 for a null buffer and -2 for a length of zero.
    EXPECT_EQ(log.WriteHexDump(20, nullptr), -1);
    EXPECT_EQ(log.WriteHexDump(0, bytes), -2);
}

// The step from 10:59:59.999 to 11:00:00.000 is a single millisecond, which shows that the clock
// hour decides and not the time elapsed since the file was opened.
TEST_F(LogTest, HourChangeReopensAndRunsTheDeletion) {
    CMyLog log;
    Configure(log);
    clock.SetLocalTime(2026, 12, 17, 10, 59, 59, 999);
    log.WriteLog(kLogInfo, u"Op> before");
    // Configuring runs the deletion as well, so the expired file is put in place only after that;
    // otherwise it would be gone before the hour changes.
    test::WriteFileBytes(FileOf("20261201"), "old");
    clock.SetLocalTime(2026, 12, 17, 10, 59, 59, 999);
    log.WriteLog(kLogInfo, u"Op> same hour");
    EXPECT_TRUE(FileExists(FileOf("20261201")));  // no hour change, no deletion
    clock.SetLocalTime(2026, 12, 17, 11, 0, 0, 0);
    log.WriteLog(kLogInfo, u"Op> after");
    EXPECT_FALSE(FileExists(FileOf("20261201")));
    const std::string text = ReadLogText(FileOf("20261217"), false);
    EXPECT_EQ(LogLines(text),
              (std::vector<std::string>{"[INFO ] Op> before", "[INFO ] Op> same hour", "[INFO ] Op> after"}));
    // The reopen lands on the same day's file and must append to it without a second mark.
    EXPECT_EQ(ReadFileBytes(FileOf("20261217")).find("\xFF\xFE", 2), std::string::npos);
}

// The log compares only the hour number, not the date. Going from 10 on the 17th to 10 on the 18th
// looks like no change, so that line still lands in the file of the 17th; 11 differs from 10 and
// opens the file of the 18th.
TEST_F(LogTest, DayChangeOpensTheNextDaysFileOnlyWhenTheHourDiffers) {
    CMyLog log;
    Configure(log);
    clock.SetLocalTime(2026, 12, 17, 10, 0, 0, 0);
    log.WriteLog(kLogInfo, u"Op> first");
    clock.SetLocalTime(2026, 12, 18, 10, 30, 0, 0);  // same clock hour, later day
    log.WriteLog(kLogInfo, u"Op> same hour next day");
    EXPECT_FALSE(FileExists(FileOf("20261218")));
    clock.SetLocalTime(2026, 12, 18, 11, 0, 0, 0);
    log.WriteLog(kLogInfo, u"Op> next file");
    EXPECT_EQ(LogLines(ReadLogText(FileOf("20261217"), false)),
              (std::vector<std::string>{"[INFO ] Op> first", "[INFO ] Op> same hour next day"}));
    bool bom = false;
    EXPECT_EQ(LogLines(ReadLogText(FileOf("20261218"), false, &bom)),
              (std::vector<std::string>{"[INFO ] Op> next file"}));
    EXPECT_TRUE(bom);
}

// The cutoff is today minus ten days and is itself deleted: on 17 December the file of the 7th
// goes and that of the 8th stays. The other dates cross a year end (5 January back to 26 December)
// and a leap day (10 March 2028 back to 29 February). A name needs the prefix, eight digits and
// ".log"; a suffix after that, as in ".log.old", does not protect it.
TEST_F(LogTest, KeepPeriodCutsOffTenDaysBack) {
    struct Case {
        uint16_t year, month, day;
        std::vector<std::string> deleted;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {2026,
         12,
         17,
         {"svr_20261207.log", "svr_20261101.log", "svr_20261207.log.old"},
         {"svr_20261208.log", "svr_20261217.log", "svr_2026120x.log", "svr_abcdefgh.log", "other_20261201.log",
          "svr_20261201.txt", "svr_2026120.log"}},
        {2026, 1, 5, {"svr_20251226.log"}, {"svr_20251227.log", "svr_20260105.log"}},
        {2028, 3, 10, {"svr_20280229.log"}, {"svr_20280301.log"}},
    };
    for (const Case& c : cases) {
        test::TempDir caseDir;
        for (const auto& name : c.deleted) test::WriteFileBytes(caseDir.Path() + "/" + name, "x");
        for (const auto& name : c.kept) test::WriteFileBytes(caseDir.Path() + "/" + name, "x");
        // The clock has to be set before ConfigureLog, because the deletion inside it takes the
        // cutoff from the current date.
        clock.SetLocalTime(c.year, c.month, c.day, 9);
        CMyLog log;
        log.ConfigureLog(caseDir.Path16().c_str(), u"svr", u"DEBUG", 0);  // deletes once
        for (const auto& name : c.deleted) EXPECT_FALSE(FileExists(caseDir.Path() + "/" + name)) << name;
        for (const auto& name : c.kept) EXPECT_TRUE(FileExists(caseDir.Path() + "/" + name)) << name;
        EXPECT_EQ(log.DeleteOldLogFiles(), 0);
    }
}

// Three missing levels are requested at once, so creating just the last folder would not be
// enough.
TEST_F(LogTest, MissingDirectoriesAreCreated) {
    CMyLog log;
    const std::u16string deep = dir.Path16() + u"/a/b/c";
    log.ConfigureLog(deep.c_str(), u"svr", u"DEBUG", 0);
    log.WriteLog(kLogInfo, u"Op> deep");
    EXPECT_TRUE(FileExists(dir.Path() + "/a/b/c/svr_20261217.log"));
}

// The process id in the folder name keeps test processes running at the same time from sharing a
// folder next to the executable.
TEST_F(LogTest, RelativeFolderIsTakenBelowTheExecutable) {
    const std::string relative = "nerlo_core_log_" + std::to_string(getpid());
    const std::string expected = ExecutableDir() + "/" + relative;
    {
        CMyLog log;
        log.ConfigureLog(Utf8ToUtf16(relative).c_str(), u"svr", u"DEBUG", 0);
        EXPECT_EQ(Utf16ToUtf8(log.LogPath()), expected);
        log.WriteLog(kLogInfo, u"Op> here");
        EXPECT_TRUE(FileExists(expected + "/svr_20261217.log"));
    }
    // This folder lies outside the fixture's temporary directory, so it is removed here, after the
    // inner scope has destroyed the log.
    std::filesystem::remove_all(expected);
}

TEST_F(LogTest, FolderBlockedByAFileSuspendsUntilTheFileIsGoneAndTheFlagIsSet) {
    // The plain file stands at the log folder itself or at a folder above it.
    for (const char* below : {"", "/sub"}) {
        SCOPED_TRACE(below);
        const std::string blocker = dir.Path() + "/blocker";
        test::WriteFileBytes(blocker, "file, not a folder");
        CMyLog log;
        const std::u16string path = Utf8ToUtf16(blocker + below);
        log.ConfigureLog(path.c_str(), u"svr", u"DEBUG", 0);
        // The line is lost although the call returns 0; the failure shows only in the flag, which
        // drops to 0. IsReady stays true because the configuration itself is still valid.
        EXPECT_EQ(log.WriteLog(kLogInfo, u"Op> lost"), 0);
        EXPECT_EQ(log.LogFlag(), 0);
        EXPECT_TRUE(log.IsReady());
        std::filesystem::remove(blocker);
        // Removing the obstacle is not enough. While the flag is 0 the log does not retry, so this
        // line is lost too, and it is not kept for later.
        log.WriteLog(kLogInfo, u"Op> lost while off");
        log.SetLogFlag(1);
        log.WriteLog(kLogInfo, u"Op> recovered");
        EXPECT_EQ(LogLines(ReadLogText(blocker + below + "/svr_20261217.log", false)),
                  (std::vector<std::string>{"[INFO ] Op> recovered"}));
        // The recovered log has made a folder at this path, which must go before the next round
        // can put a plain file there.
        std::filesystem::remove_all(blocker);
    }
}

// A folder under the log file's own name makes the open fail while the log folder is fine. The
// outcome matches that of a blocked folder: flag 0, still ready, no retry until the flag is set.
TEST_F(LogTest, FailedOpenSuspendsUntilTheFlagIsSetAgain) {
    std::filesystem::create_directory(FileOf("20261217"));  // a folder where the file should be
    CMyLog log;
    Configure(log);
    log.WriteLog(kLogInfo, u"Op> lost");
    EXPECT_EQ(log.LogFlag(), 0);
    EXPECT_TRUE(log.IsReady());
    std::filesystem::remove(FileOf("20261217"));
    log.WriteLog(kLogInfo, u"Op> lost while off");
    log.SetLogFlag(1);
    log.WriteLog(kLogInfo, u"Op> retried");
    EXPECT_EQ(LogLines(ReadLogText(FileOf("20261217"), false)), (std::vector<std::string>{"[INFO ] Op> retried"}));
}

// The file opened at hour 10 is closed at 11, but its successor cannot be opened. If the log still
// remembered hour 10, a line at 10 on the 19th would look like no hour change and no file would be
// opened. The line in the file of the 19th proves that the failed reopen forgot the old hour.
TEST_F(LogTest, AfterAFailedReopenTheHourOfTheClosedFileOpensAgain) {
    CMyLog log;
    Configure(log);
    log.WriteLog(kLogInfo, u"Op> opened at ten");
    std::filesystem::create_directory(FileOf("20261218"));  // the next day's file cannot be opened
    clock.SetLocalTime(2026, 12, 18, 11, 0, 0, 0);
    log.WriteLog(kLogInfo, u"Op> lost");  // the open file was closed before the failed open
    EXPECT_EQ(log.LogFlag(), 0);
    std::filesystem::remove(FileOf("20261218"));
    log.SetLogFlag(1);
    clock.SetLocalTime(2026, 12, 19, 10, 0, 0, 0);  // the hour of the closed file again
    log.WriteLog(kLogInfo, u"Op> written");
    EXPECT_EQ(LogLines(ReadLogText(FileOf("20261219"), false)), (std::vector<std::string>{"[INFO ] Op> written"}));
    const unsigned char byte = 0x41;
    EXPECT_EQ(log.WriteHexDump(1, &byte), 0);
}

TEST_F(LogTest, PathOverTheLimitFailsLikeAFailedOpen) {
    // A single name of 250 letters is still legal on common Linux file systems, where the limit is
    // 255 bytes, so it is the log's own limit on the whole path that is hit. The empty directory
    // shows that no folder was created either.
    const std::u16string longPath = dir.Path16() + u"/" + std::u16string(250, u'p');
    CMyLog log;
    log.ConfigureLog(longPath.c_str(), u"svr", u"DEBUG", 0);
    log.WriteLog(kLogInfo, u"Op> too long");
    EXPECT_EQ(log.LogFlag(), 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

// The limit covers the message text alone: the full 2047 units remain after the level name, and
// the line still ends properly.
TEST_F(LogTest, LongTextIsCutTo2047Units) {
    CMyLog log;
    Configure(log);
    log.WriteLog(kLogInfo, u"%s", std::u16string(3000, u'y'));
    const std::vector<std::string> lines = LogLines(ReadLogText(FileOf("20261217"), false));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[INFO ] " + std::string(2047, 'y'));
}

TEST_F(LogTest, ProcessesSharingAFileNeverSplitEachOthersLines) {
    {
        CMyLog log;
        Configure(log);
        log.WriteLog(kLogInfo, u"Op> opened");  // the mark is written once, before the writers start
    }
    constexpr int kLinesEach = 1500;
    const std::u16string letters = u"abcd";
    // The writers wait at this pipe until all of them exist, so their lines overlap in time.
    int start[2];
    // Nothing is ever sent through the pipe. Each child blocks in read until the last write end is
    // closed, and end of file then releases all of them together.
    ASSERT_EQ(pipe(start), 0);
    std::vector<pid_t> children;
    for (char16_t letter : letters) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child inherited a write end of its own; left open, it would keep the child's
            // read from ever reaching end of file.
            close(start[1]);
            char go = 0;
            (void)!read(start[0], &go, 1);
            CMyLog log;
            Configure(log);
            // Over 4096 bytes a line: a writer that split lines at a buffer size would split every one.
            const std::u16string text(2030, letter);
            // With "Op> ", a space and up to four digits the text reaches at most 2039 units,
            // below the cut at 2047, so the number at the end survives.
            for (int i = 0; i < kLinesEach; ++i) log.WriteLog(kLogInfo, u"Op> %s %d", text, i);
            // Leaving through _exit skips destructors and exit handlers, so the child does not run
            // the fixture's teardown or the test runner's closing work a second time.
            _exit(0);
        }
        children.push_back(child);
    }
    close(start[0]);
    // Closing the parent's write end, after every child has been forked, is what starts the
    // writers.
    close(start[1]);
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::vector<std::string> lines = LogLines(ReadLogText(FileOf("20261217"), false));
    ASSERT_EQ(lines.size(), 1u + letters.size() * kLinesEach);
    // Writers may interleave in whatever order, but each one's own lines must be numbered without
    // a gap. This holds the number expected next from each writer.
    std::vector<int> next(letters.size(), 0);
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        // "[INFO ] Op> " is 12 characters long, so index 12 holds the first letter of the text and
        // identifies the writer. The size check keeps a short, broken line from being read past
        // its end.
        const size_t writer = line.size() > 12 ? letters.find(static_cast<char16_t>(line[12])) : std::u16string::npos;
        ASSERT_NE(writer, std::u16string::npos) << "line " << i << ": " << line.substr(0, 40);
        const std::string expected = "[INFO ] Op> " + std::string(2030, static_cast<char>(letters[writer])) + " " +
                                     std::to_string(next[writer]++);
        ASSERT_EQ(line, expected) << "line " << i;
    }
}

TEST_F(LogTest, AfterACutWriteTheNextLineStartsOnItsOwn) {
    // The file-size limit cuts a write short (the way a full disk does) and then refuses the next one.
    struct sigaction ignore {};
    struct sigaction saved {};
    // By default SIGXFSZ ends the process; once it is ignored, a write at the limit fails with an
    // error that the log has to handle.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &saved), 0);
    for (int16_t encode : {0, 1}) {
        SCOPED_TRACE(encode);
        test::TempDir caseDir;
        CMyLog log;
        log.ConfigureLog(caseDir.Path16().c_str(), u"svr", u"DEBUG", encode);
        log.WriteLog(kLogInfo, u"Op> first");
        const std::string path = caseDir.Path() + "/svr_20261217.log";
        rlimit unlimited{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &unlimited), 0);
        // Only the soft limit is lowered, because an unprivileged process could not raise a
        // lowered hard limit again.
        rlimit tight = unlimited;
        // An odd count: 11 bytes of the next line fit.
        tight.rlim_cur = static_cast<rlim_t>(ReadFileBytes(path).size() + 11);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
        log.WriteLog(kLogInfo, u"Op> cut short");
        // The file now stands exactly at the limit, so not one byte of this line fits and it
        // leaves no trace.
        log.WriteLog(kLogInfo, u"Op> refused");
        // The limit applies to the whole process, so it is lifted before anything else has to
        // write a file.
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &unlimited), 0);
        // No SetLogFlag is needed here: unlike a failed open, a failed write does not suspend the
        // log. This line first has to finish the fragment, so that both stay readable in the plain
        // and in the encoded form.
        log.WriteLog(kLogInfo, u"Op> after");
        log.WriteLog(kLogInfo, u"Op> next");
        // The cut line keeps its 11 bytes ("2026/" and half of "1"), completed by one byte.
        EXPECT_EQ(LogLines(ReadLogText(path, encode == 1)),
                  (std::vector<std::string>{"[INFO ] Op> first", "2026/1", "[INFO ] Op> after", "[INFO ] Op> next"}));
    }
    sigaction(SIGXFSZ, &saved, nullptr);
}

// A suspended log returns 0 for lines and dumps alike and drops them for good; setting the flag
// again brings back only what is written afterwards.
TEST_F(LogTest, LogFlagZeroSuspendsWriting) {
    CMyLog log;
    Configure(log);
    log.WriteLog(kLogInfo, u"Op> one");
    log.SetLogFlag(0);
    EXPECT_EQ(log.WriteLog(kLogInfo, u"Op> suspended"), 0);
    const unsigned char byte = 1;
    EXPECT_EQ(log.WriteHexDump(1, &byte), 0);
    log.SetLogFlag(1);
    log.WriteLog(kLogInfo, u"Op> two");
    EXPECT_EQ(LogLines(ReadLogText(FileOf("20261217"), false)),
              (std::vector<std::string>{"[INFO ] Op> one", "[INFO ] Op> two"}));
}

TEST_F(LogTest, LastErrorTextExplainsTheFailedSocketCall) {
    CMyLog log;
    Configure(log);
    AsyncSocket closed;
    char buffer[4];
    // The socket was never connected, so the call fails with ENOTCONN. Nothing that could replace
    // that error may come between here and LogLastErrorText.
    ASSERT_EQ(closed.Receive(buffer, sizeof buffer), -1);
    log.LogLastErrorText();
    EXPECT_EQ(LogLines(ReadLogText(FileOf("20261217"), false)),
              (std::vector<std::string>{"[INFO ] LogLastErrorText> " + std::string(std::strerror(ENOTCONN))}));
}

}  // namespace
}  // namespace nerlo
