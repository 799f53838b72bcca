// COmrikODBC against SQLite through its ODBC driver (no server): value conversion
// per fetch type, NULLs, the field list, fetch results, large texts, errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "odbc_test_drivers.h"
#include "odbc_test_support.h"
#include "omrik_odbc.h"

namespace {

using dbtest::FieldValue;
using dbtest::Utf16;
using dbtest::Utf8;

class PrivateDrivers : public ::testing::Environment {
public:
    void SetUp() override { dbtest::UsePrivateDriverList(dbtest::StandardDrivers()); }
};
const auto* const g_drivers = ::testing::AddGlobalTestEnvironment(new PrivateDrivers);

class SQLiteOdbc : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dbtest::OdbcDriverPath(dbtest::kSQLiteDriverFile).empty()) << "libsqliteodbc is not installed";
        m_strFile = (std::filesystem::temp_directory_path() /
                     ("nerlo-odbc-" + std::to_string(getpid()) + "-" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".db"))
                        .string();
        std::filesystem::remove(m_strFile);
        m_odbc.m_pOwner = &m_owner;
        ASSERT_EQ(m_odbc.Connect(u"DRIVER={SQLite3};Database=" + Utf16(m_strFile) + u";", u"given"), 1)
            << Utf8(m_odbc.m_strLastError);
    }
    void TearDown() override {
        m_odbc.Disconnect();
        std::filesystem::remove(m_strFile);
    }

    void Run(const std::u16string& strSQL) {
        ASSERT_EQ(m_odbc.ExecuteDirect(strSQL), 1) << Utf8(strSQL);
    }

    // Runs a one-row query and returns the text of each column.
    std::vector<std::u16string> Row(const std::u16string& strSQL) {
        std::vector<std::u16string> values;
        if (m_odbc.ExecuteDirect(strSQL) != 1 || m_odbc.RecordFetch() != SQL_SUCCESS) return values;
        for (int32_t i = 0; i < m_odbc.m_nFieldCount; ++i) values.push_back(FieldValue(m_odbc, i));
        return values;
    }

    dbtest::RecordingOwner m_owner;
    COmrikODBC m_odbc;
    std::string m_strFile;
};

TEST_F(SQLiteOdbc, ConnectReadsInformationAndKeepsGivenDatabaseName) {
    EXPECT_TRUE(m_odbc.m_hEnv && m_odbc.m_hDbc && m_odbc.m_hStmt);
    EXPECT_EQ(m_odbc.m_ConnectInfo.m_strDBMSName, u"SQLite");
    EXPECT_EQ(m_odbc.m_ConnectInfo.m_nDBKind, kDBKindUnknown);
    EXPECT_FALSE(m_odbc.m_ConnectInfo.m_strDriverName.empty());
    EXPECT_EQ(m_odbc.IsConnected(), 1);
    EXPECT_EQ(m_owner.m_arrLines.front(), u"COmrikODBC::Connect> SQLAllocHandle");
    EXPECT_EQ(m_owner.m_arrLines.back(), u"COmrikODBC::Connect> Complete");
    for (const std::u16string& line : m_owner.m_arrLines) EXPECT_EQ(line.find(u"DRIVER="), std::u16string::npos);

    m_odbc.Disconnect();
    EXPECT_FALSE(m_odbc.m_hEnv || m_odbc.m_hDbc || m_odbc.m_hStmt);
    EXPECT_EQ(m_odbc.IsConnected(), 0);
    EXPECT_TRUE(m_odbc.m_ConnectInfo.m_strDBMSName.empty());
    m_odbc.Disconnect();  // safe more than once
}

TEST_F(SQLiteOdbc, EachFetchTypeGivesItsText) {
    Run(u"CREATE TABLE v (i INTEGER, t TINYINT, s SMALLINT, b BIT, r REAL, d DOUBLE, f FLOAT, ts TIMESTAMP, "
        u"dt DATE, c VARCHAR(40), k VARCHAR(40), bl BLOB, n NUMBER(10,2), nu NUMERIC(10,2), big BIGINT)");
    Run(u"INSERT INTO v VALUES (-42, 65, -12, 1, 1.5, 2.25, 2.25, '2024-01-05 09:03:07.5', '2024-01-05', "
        u"'  hi\there  ', '한국어 텍스트', x'0102', 12.34, 12.5, 9007199254740993)");
    struct Case {
        const char16_t* pColumn;
        std::u16string strText;
    } cases[] = {
        {u"i", u"-42"},         {u"t", u"A"},        {u"s", u"-12"},
        {u"b", u"TRUE"},        {u"r", u"1.500000"}, {u"d", u"2.250000"},
        {u"f", u"2.250000"},    {u"ts", u"2024/1/5 9:3:7"}, {u"dt", u""},
        {u"c", u"  hi\there  "}, {u"k", u"한국어 텍스트"}, {u"bl", u"BINARY"},
        {u"n", u"12.34"},       {u"nu", u"12.500000"},  // the driver reports NUMERIC as DOUBLE    {u"big", u"9007199254740993"},
    };
    for (const Case& c : cases) {
        const std::vector<std::u16string> row = Row(u"SELECT " + std::u16string(c.pColumn) + u" FROM v");
        ASSERT_EQ(row.size(), 1u) << Utf8(c.pColumn);
        EXPECT_EQ(Utf8(row[0]), Utf8(c.strText)) << Utf8(c.pColumn);
        EXPECT_EQ(m_odbc.GetFieldInfoAt(0)->m_strFieldName, c.pColumn);
    }
}

TEST_F(SQLiteOdbc, NullGivesEmptyTextForEveryType) {
    Run(u"CREATE TABLE v (i INTEGER, t TINYINT, s SMALLINT, b BIT, r REAL, d DOUBLE, ts TIMESTAMP, "
        u"c VARCHAR(40), bl BLOB, n NUMBER(10,2), big BIGINT)");
    Run(u"INSERT INTO v VALUES (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)");
    const std::vector<std::u16string> row = Row(u"SELECT * FROM v");
    ASSERT_EQ(row.size(), 11u);
    for (std::size_t i = 0; i < row.size(); ++i) EXPECT_EQ(Utf8(row[i]), "") << "column " << i;
}

}  // namespace
