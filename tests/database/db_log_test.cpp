// The database log files: names by day digit, line format, the date rule and
// directory creation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "database/logs/db_log_file.h"
#include "database/logs/library_log.h"
#include "platform/support/system.h"
#include "tests/database/log_clock.h"

namespace {

using namespace nerlo;

namespace fs = std::filesystem;
using nerlo::test::PinLocalTime;
using nerlo::test::ReadFileBytes;

// The tests work on days that share one last digit, because the log file's name holds only that
// digit: different dates can then meet in the same file. Files go into a folder named after the
// process id, which is emptied before and after each test.
class DBLogFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // Five digits away from the one RealDayDigit gives, 7 becoming 2 for example, so the file
        // names used here differ from those of that digit.
        m_nDigit = (nerlo::test::RealDayDigit() + 5) % 10;
        m_strFolder = fs::temp_directory_path() / ("nerlo_db_log_" + std::to_string(getpid()));
        fs::remove_all(m_strFolder);
        // The expected bytes depend on the default code page, so a value from the environment must
        // not get in.
        unsetenv("NERLO_ACP");
    }
    void TearDown() override { fs::remove_all(m_strFolder); }

    // Another nTens gives another date with the same last digit, and so the same file name.
    uint16_t Day(int nTens) const { return nerlo::test::MarchDayWithDigit(m_nDigit, nTens); }
    std::string DayText(int nTens) const {
        char text[8];
        std::snprintf(text, sizeof text, "%02u", Day(nTens));
        return text;
    }

    nerlo::test::LocalTimeGuard m_clock;
    int m_nDigit = 0;
    std::string m_strFolder;
};

TEST_F(DBLogFile, LibraryLogLineLandsInTheDayFileBelowTheProgramFolder) {
    PinLocalTime(Day(0));
    const std::string strExpected =
        nerlo::ExecutableDir() + "/Log/OmrikDBInterfaceLog0" + std::to_string(m_nDigit) + ".log";
    // Lines are appended, so a file left by an earlier run would spoil the exact comparison below.
    fs::remove(strExpected);
    EXPECT_EQ(GetLibraryLogFilePath(), strExpected);
    // Asking for the path has already created the folder; no line has been written yet.
    EXPECT_TRUE(fs::is_directory(nerlo::ExecutableDir() + "/Log"));

    WriteLibraryLog(u"abc");
    EXPECT_EQ(ReadFileBytes(strExpected), "2026-03-" + DayText(0) + " 14:07:09 abc\r\n");
    fs::remove(strExpected);
}

TEST_F(DBLogFile, SameDayAppendsAndAnotherDateStartsTheFileAfresh) {
    const std::string strPath = m_strFolder + "/day.log";
    ASSERT_EQ(CreateLogDirectory(m_strFolder), 1);

    PinLocalTime(Day(0), 8, 0, 1);
    AppendDBLogLine(strPath, DBLogLocalTime(), u"first");
    PinLocalTime(Day(0), 23, 59, 59);
    AppendDBLogLine(strPath, DBLogLocalTime(), u"second");
    EXPECT_EQ(ReadFileBytes(strPath),
              "2026-03-" + DayText(0) + " 08:00:01 first\r\n2026-03-" + DayText(0) + " 23:59:59 second\r\n");

    // The last digit is the same but the date is not, so the two earlier lines must go before this
    // one is written.
    PinLocalTime(Day(1), 0, 0, 0);
    AppendDBLogLine(strPath, DBLogLocalTime(), u"later");
    EXPECT_EQ(ReadFileBytes(strPath), "2026-03-" + DayText(1) + " 00:00:00 later\r\n");
}

// A clock that gives 23:59:59 of one day at its first reading and midnight of
// the next day at every later one.
struct MidnightClock {
    static inline uint16_t wFirstDay = 0;
    static inline int nReadings = 0;
    static void Read(NPX_SYSTEMTIME* pNow) {
        // Only the first reading sees the old day, so code that reads the clock twice for one line
        // gets two different dates.
        const bool bFirst = nReadings++ == 0;
        *pNow = NPX_SYSTEMTIME{};
        pNow->wYear = 2026;
        pNow->wMonth = 3;
        pNow->wDay = bFirst ? wFirstDay : static_cast<uint16_t>(wFirstDay + 1);
        pNow->wHour = bFirst ? 23 : 0;
        pNow->wMinute = bFirst ? 59 : 0;
        pNow->wSecond = bFirst ? 59 : 0;
    }
};

// A line written as midnight passes goes into the file of the day it is stamped
// with, and that file's earlier lines of the same day stay.
TEST_F(DBLogFile, LineAcrossMidnightKeepsItsDayFile) {
    ASSERT_EQ(CreateLogDirectory(m_strFolder), 1);
    const std::string strFolder = m_strFolder + "/";
    const std::string strEarlier = "2026-03-" + DayText(0) + " 08:00:00 earlier\r\n";
    { std::ofstream(strFolder + "stem" + std::to_string(m_nDigit) + ".log", std::ios::binary) << strEarlier; }

    MidnightClock::wFirstDay = Day(0);
    // The count is static and would otherwise carry over from an earlier run of the test in this
    // process.
    MidnightClock::nReadings = 0;
    SetDBLogClockForTesting(&MidnightClock::Read);
    // One reading has to serve both the file name and the stamp. A second one would put the line
    // into the next digit's file or stamp it 00:00:00.
    WriteDBLogLine(strFolder, "stem", u"late");
    SetDBLogClockForTesting(nullptr);

    EXPECT_EQ(ReadFileBytes(strFolder + "stem" + std::to_string(m_nDigit) + ".log"),
              strEarlier + "2026-03-" + DayText(0) + " 23:59:59 late\r\n");
    EXPECT_FALSE(fs::exists(strFolder + "stem" + std::to_string((m_nDigit + 1) % 10) + ".log"));
}

// A first line of at most ten characters, the length of a date such as 2026-03-24, leaves the file
// alone. A longer one must begin with today's date, or the whole file is cleared before the new
// line goes in.
TEST_F(DBLogFile, FirstLineDecidesWhetherTheFileIsCleared) {
    struct Case {
        const char* pFirstLine;
        bool bCleared;
    };
    const Case cases[] = {
        {"short line", false},  // 10 characters: never compared
        {"0123456789", false},
        {"not a dated line", true},       // longer, no date: never today
        {"2026-03-01 00:00:00 x", true},  // another day of the same digit class
        {"", false},
    };
    const std::string strPath = m_strFolder + "/rule.log";
    ASSERT_EQ(CreateLogDirectory(m_strFolder), 1);
    // The pinned day must not be the first of March, or the dated case would count as today's and
    // be kept.
    PinLocalTime(Day(2));
    for (const Case& c : cases) {
        const std::string strOld = std::string(c.pFirstLine) + "\r\nmore\r\n";
        { std::ofstream(strPath, std::ios::binary) << strOld; }
        AppendDBLogLine(strPath, DBLogLocalTime(), u"new");
        const std::string strNew = "2026-03-" + DayText(2) + " 14:07:09 new\r\n";
        EXPECT_EQ(ReadFileBytes(strPath), c.bCleared ? strNew : strOld + strNew) << c.pFirstLine;
    }
}

// The text is data and not a format, so %s and %d stay as they are. The two Korean letters become
// two bytes each, the emoji, which the code page lacks, becomes one question mark, and the inner
// line feed gets no carriage return.
TEST_F(DBLogFile, LinesAreWrittenInTheAnsiCodePageAsGiven) {
    const std::string strPath = m_strFolder + "/acp.log";
    ASSERT_EQ(CreateLogDirectory(m_strFolder), 1);
    PinLocalTime(Day(0));
    AppendDBLogLine(strPath, DBLogLocalTime(), u"\uD55C\uAE00 %s %d \U0001F600\nnext");
    // Takes effect on the very next line of the same file, so the code page is looked up again and
    // not kept from the first write.
    setenv("NERLO_ACP", "CP1252", 1);
    AppendDBLogLine(strPath, DBLogLocalTime(), u"\u00E9");
    unsetenv("NERLO_ACP");
    const std::string strStamp = "2026-03-" + DayText(0) + " 14:07:09 ";
    EXPECT_EQ(ReadFileBytes(strPath), strStamp + "\xC7\xD1\xB1\xDB %s %d ?\nnext\r\n" + strStamp + "\xE9\r\n");
}

TEST_F(DBLogFile, AnUnwritableFileDropsTheLineQuietly) {
    PinLocalTime(Day(0));
    // Writing a line does not create folders; that is left to CreateLogDirectory.
    AppendDBLogLine(m_strFolder + "/missing/folder/x.log", DBLogLocalTime(), u"lost");
    EXPECT_FALSE(fs::exists(m_strFolder + "/missing"));
    ASSERT_EQ(CreateLogDirectory(m_strFolder + "/dir.log"), 1);  // a folder where the file should be
    AppendDBLogLine(m_strFolder + "/dir.log", DBLogLocalTime(), u"lost");
    EXPECT_TRUE(fs::is_directory(m_strFolder + "/dir.log"));
}

// Returns 1 when the folder exists afterwards, whether or not it was there before, and 0 for an
// empty path, a relative path or a path taken by a file.
TEST_F(DBLogFile, CreateLogDirectoryBuildsEveryLevel) {
    EXPECT_EQ(CreateLogDirectory(""), 0);
    EXPECT_EQ(CreateLogDirectory("relative"), 0);
    EXPECT_FALSE(fs::exists("relative"));
    EXPECT_EQ(CreateLogDirectory(m_strFolder + "/a/b/c/"), 1);
    EXPECT_TRUE(fs::is_directory(m_strFolder + "/a/b/c"));
    EXPECT_EQ(CreateLogDirectory(m_strFolder + "/a/b/c/"), 1);  // already there
    { std::ofstream(m_strFolder + "/file"); }
    EXPECT_EQ(CreateLogDirectory(m_strFolder + "/file"), 0);  // a file is not a folder
}

}  // namespace
