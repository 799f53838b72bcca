// The ordered string map: positions in order of addition, refused keys and
// their library log lines, positional access bounds, emptying.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "database/logs/library_log.h"
#include "database/odbc/field_info.h"
#include "database/odbc/field_list.h"
#include "tests/database/log_clock.h"

namespace {

using namespace nerlo;

// Exercises COmrikMapStringToOb: the positions Add hands out, the two ways to read them back, and
// the log lines of refused keys. SetUp pins the day, then finds and deletes that day's library
// log, so what LibraryLog returns was written by the running test. The map is given addresses of
// the fixture's FieldInfo members, which outlive the map local to each test.
class MapStringToOb : public ::testing::Test {
  protected:
    void SetUp() override {
        // Three past the real last digit, modulo 10, can never equal it: on the 28th, (8 + 3) % 10
        // = 1 pins 1 March. The pin must precede the path lookup, as the log file depends on the
        // day.
        nerlo::test::PinLocalTime(nerlo::test::MarchDayWithDigit((nerlo::test::RealDayDigit() + 3) % 10, 0));
        m_strLogPath = GetLibraryLogFilePath();
        std::filesystem::remove(m_strLogPath);
    }
    void TearDown() override { std::filesystem::remove(m_strLogPath); }

    std::string LibraryLog() const { return nerlo::test::ReadFileBytes(m_strLogPath); }

    // Destroyed after TearDown, so the real clock returns even when a test fails.
    nerlo::test::LocalTimeGuard m_clock;
    std::string m_strLogPath;
    FieldInfo m_a, m_b, m_c;
};

TEST_F(MapStringToOb, KeysGetPositionsInOrderOfAddition) {
    COmrikMapStringToOb map;
    EXPECT_EQ(map.Add(u"a", &m_a), 0);
    EXPECT_EQ(map.Add(u"b", &m_b), 1);
    EXPECT_EQ(map.Add(u"c", &m_c), 2);
    EXPECT_EQ(map.GetCount(), 3);
    EXPECT_EQ(map.GetAt(1), &m_b);
    ASSERT_NE(map.Lookup(u"c"), nullptr);
    EXPECT_EQ(map.Lookup(u"c")->nPosition, 2);
    EXPECT_EQ(map.Lookup(u"c")->pObject, &m_c);
    // A log file that was never created also reads as empty.
    EXPECT_EQ(LibraryLog(), "");
}

TEST_F(MapStringToOb, RefusedKeysChangeNothingAndAreLogged) {
    COmrikMapStringToOb map;
    ASSERT_EQ(map.Add(u"a", &m_a), 0);
    EXPECT_EQ(map.Add(u"a", &m_b), -1);
    EXPECT_EQ(map.Add(u"", &m_c), -1);
    EXPECT_EQ(map.GetCount(), 1);
    EXPECT_EQ(map.GetAt(0), &m_a);

    const std::string strLog = LibraryLog();
    EXPECT_NE(strLog.find(" COmrikMapStringToOb::Add> Key exist\r\n"), std::string::npos) << strLog;
    EXPECT_NE(strLog.find(" COmrikMapStringToOb::Add> Key is empty\r\n"), std::string::npos) << strLog;
}

TEST_F(MapStringToOb, KeysCompareExactly) {
    COmrikMapStringToOb map;
    EXPECT_EQ(map.Add(u"ID", &m_a), 0);
    EXPECT_EQ(map.Add(u"id", &m_b), 1);
    EXPECT_EQ(map.Add(u"id ", &m_c), 2);
    EXPECT_EQ(map.Lookup(u"Id"), nullptr);
    EXPECT_EQ(map.Lookup(u"id")->pObject, &m_b);
}

TEST_F(MapStringToOb, PositionsOutsideTheKeysGiveNull) {
    COmrikMapStringToOb map;
    EXPECT_EQ(map.GetAt(0), nullptr);
    map.Add(u"a", &m_a);
    map.Add(u"b", &m_b);
    // With two keys, 2 is the first position past the end.
    for (int32_t nPosition : {-1, 2, INT32_MIN, INT32_MAX}) EXPECT_EQ(map.GetAt(nPosition), nullptr) << nPosition;
}

TEST_F(MapStringToOb, RemoveAllEmptiesAndLeavesTheObjects) {
    COmrikMapStringToOb map;
    m_a.m_strFieldName = u"kept";
    map.Add(u"a", &m_a);
    map.Add(u"b", &m_b);
    map.RemoveAll();
    EXPECT_EQ(map.GetCount(), 0);
    EXPECT_EQ(map.Lookup(u"a"), nullptr);
    EXPECT_EQ(map.GetAt(0), nullptr);
    // Numbering starts again at 0, and a removed key may be added again.
    EXPECT_EQ(map.Add(u"a", &m_c), 0);
    EXPECT_EQ(map.GetAt(0), &m_c);
    EXPECT_EQ(m_a.m_strFieldName, u"kept");
}

TEST_F(MapStringToOb, ManyKeysKeepTheirPositions) {
    COmrikMapStringToOb map;
    // Sized once up front, so the addresses given to the map stay valid.
    std::vector<FieldInfo> objects(5000);
    for (size_t i = 0; i < objects.size(); ++i) {
        // Each key differs in its last character, from 0x4E00 up to 0x6187 for i = 4999, well
        // below the surrogate range.
        ASSERT_EQ(map.Add(u"column" + std::u16string(1, static_cast<char16_t>(0x4E00 + i)), &objects[i]),
                  static_cast<int32_t>(i));
    }
    for (size_t i = 0; i < objects.size(); i += 499) EXPECT_EQ(map.GetAt(static_cast<int32_t>(i)), &objects[i]);
}

}  // namespace
