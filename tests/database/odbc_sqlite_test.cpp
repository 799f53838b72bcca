// COmrikODBC against SQLite through its ODBC driver (no server): value conversion
// per fetch type, NULLs, the field list, fetch results, large texts, errors.
#include <gtest/gtest.h>
#include <clocale>

#include <unistd.h>
#include <filesystem>
#include <string>

#include "database/odbc/odbc_connection.h"
#include "tests/database/odbc_test_drivers.h"
#include "tests/database/odbc_test_support.h"

namespace {

using namespace nerlo;

using nerlo::test::FieldValue;
using nerlo::test::Utf16;
using nerlo::test::Utf8;

// The initializer runs before main, so the environment is registered by the time the tests start.
// GoogleTest takes ownership of the object, so nothing here deletes it; the variable exists only
// to make the call happen at namespace scope.
const auto* const g_drivers = ::testing::AddGlobalTestEnvironment(new nerlo::test::StandardDriverEnvironment);

// GoogleTest builds a new fixture object for each test, so each one starts with its own
// connection, an empty database file and no recorded log lines.
class SQLiteOdbc : public ::testing::Test {
  protected:
    void SetUp() override {
        // A failed assertion in SetUp skips the test body, but TearDown still runs. Disconnect
        // must therefore also work on an object that never connected.
        ASSERT_FALSE(nerlo::test::OdbcDriverPath(nerlo::test::kSQLiteDriverFile).empty())
            << "libsqliteodbc is not installed";
        // The process id keeps parallel runs apart and the test name keeps tests within one run
        // apart, so no two of them share a database file.
        m_strFile = (std::filesystem::temp_directory_path() /
                     ("nerlo-odbc-" + std::to_string(getpid()) + "-" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".db"))
                        .string();
        // A file left by an aborted run with the same process id would still hold its tables, and
        // CREATE TABLE would then fail.
        std::filesystem::remove(m_strFile);
        ASSERT_EQ(m_odbc.Connect(u"DRIVER={SQLite3};Database=" + Utf16(m_strFile) + u";", u"given"), 1)
            << Utf8(m_odbc.GetLastError());
    }
    void TearDown() override {
        // Disconnect comes before the removal so that the driver has let go of the file when it is
        // deleted.
        m_odbc.Disconnect();
        std::filesystem::remove(m_strFile);
    }

    // ASSERT_EQ returns from Run only, not from the calling test, so after a refused statement the
    // test carries on with its next line.
    void Run(const std::u16string& strSQL) { ASSERT_EQ(m_odbc.ExecuteDirect(strSQL), 1) << Utf8(strSQL); }

    // Runs a one-row query and returns the text of each column.
    std::vector<std::u16string> Row(const std::u16string& strSQL) {
        // An empty vector means that the statement or the fetch failed. Callers that index the
        // result check its size first; a row of NULLs still has one empty text per column.
        std::vector<std::u16string> values;
        if (m_odbc.ExecuteDirect(strSQL) != 1 || m_odbc.RecordFetch() != SQL_SUCCESS) return values;
        for (int32_t i = 0; i < m_odbc.GetFieldCount(); ++i) values.push_back(FieldValue(m_odbc, i));
        return values;
    }

    // Declared before m_odbc because that object is given its address: members are destroyed in
    // reverse order, so the owner outlives the connection.
    nerlo::test::RecordingOwner m_owner;
    COmrikODBC m_odbc{&m_owner};
    std::string m_strFile;
};

TEST_F(SQLiteOdbc, ConnectReadsInformationAndLogsEachStep) {
    EXPECT_TRUE(m_odbc.GetEnvHandle() && m_odbc.GetDbcHandle() && m_odbc.GetStmtHandle());
    EXPECT_EQ(m_odbc.GetConnectInfo().m_strDBMSName, u"SQLite");
    EXPECT_EQ(m_odbc.GetConnectInfo().m_nDBKind, kDBKindUnknown);
    EXPECT_EQ(m_odbc.GetConnectInfo().m_strDatabaseName, Utf16(m_strFile));  // reported by the driver
    EXPECT_FALSE(m_odbc.GetConnectInfo().m_strDriverName.empty());
    EXPECT_FALSE(m_odbc.GetConnectInfo().m_strODBCVer.empty());
    EXPECT_EQ(m_odbc.IsConnected(), 1);
    const std::u16string info = u"COmrikODBC::ReadConnectInfo> ";
    // The whole vector is compared, so an added, missing or reordered log line fails the test. The
    // database name takes two lines, the second one carrying the value that was read.
    const std::vector<std::u16string> expected = {
        u"COmrikODBC::Connect> SQLAllocHandle",
        u"COmrikODBC::Connect> SQLSetEnvAttr - ODBC_VERSION",
        u"COmrikODBC::Connect> SQLAllocHandle - SQL_HANDLE_DBC",
        u"COmrikODBC::Connect> Success",
        info + u"SQLGetInfo(SQL_USER_NAME)",
        info + u"SQLGetInfo(SQL_DBMS_NAME)",
        info + u"SQLGetInfo(SQL_DBMS_VER)",
        info + u"SQLGetInfo(SQL_SERVER_NAME)",
        info + u"SQLGetConnectAttr(SQL_ATTR_CURRENT_CATALOG)",
        info + u"SQLGetInfo(SQL_DATABASE_NAME)",
        info + u"SQLGetInfo(SQL_DATABASE_NAME) - (" + Utf16(m_strFile) + u")",
        info + u"SQLGetInfo(SQL_DATA_SOURCE_NAME)",
        info + u"SQLGetInfo(SQL_DRIVER_NAME)",
        info + u"SQLGetInfo(SQL_DRIVER_VER)",
        info + u"SQLGetInfo(SQL_DRIVER_ODBC_VER)",
        info + u"SQLGetInfo(SQL_ODBC_VER)",
        info + u"Complete",
        u"COmrikODBC::Connect> Complete",
    };
    EXPECT_EQ(m_owner.m_arrLines, expected);

    // The environment stays for the next connect; a second connect logs no allocation of it.
    m_owner.m_arrLines.clear();
    // Connects again without a Disconnect in between. As the log was just cleared, its first line
    // shows where the second connect begins: at the connection handle.
    ASSERT_EQ(m_odbc.Connect(u"DRIVER={SQLite3};Database=" + Utf16(m_strFile) + u";", u""), 1);
    EXPECT_EQ(m_owner.m_arrLines.front(), u"COmrikODBC::Connect> SQLAllocHandle - SQL_HANDLE_DBC");

    m_odbc.Disconnect();
    EXPECT_FALSE(m_odbc.GetEnvHandle() || m_odbc.GetDbcHandle() || m_odbc.GetStmtHandle());
    EXPECT_EQ(m_odbc.IsConnected(), 0);
    // Disconnect also empties the connection information, not just the handles.
    EXPECT_TRUE(m_odbc.GetConnectInfo().m_strDBMSName.empty());
    m_odbc.Disconnect();  // safe more than once
}

TEST_F(SQLiteOdbc, EachFetchTypeGivesItsText) {
    Run(u"CREATE TABLE v (i INTEGER, t TINYINT, s SMALLINT, b BIT, r REAL, d DOUBLE, f FLOAT, ts TIMESTAMP, "
        u"dt DATE, c VARCHAR(40), k VARCHAR(40), bl BLOB, n NUMBER(10,2), nu NUMERIC(10,2), big BIGINT)");
    // The values are picked to expose wrong conversions. 9007199254740993 is 2^53 + 1, which a
    // double cannot hold, so a detour through floating point would change the last digit. The \t
    // in the text column is a tab, which must survive along with the outer spaces.
    Run(u"INSERT INTO v VALUES (-42, 65, -12, 1, 1.5, 2.25, 2.25, '2024-01-05 09:03:07.5', '2024-01-05', "
        u"'  hi\there  ', '한국어 텍스트', x'0102', 12.34, 12.5, 9007199254740993)");
    // Expected text per column. TINYINT 65 comes out as the character A, a timestamp loses its
    // fraction and has no zero padding, DATE gives empty text, and a BLOB gives the word BINARY
    // instead of its bytes.
    struct Case {
        const char16_t* pColumn;
        std::u16string strText;
    } cases[] = {
        {u"i", u"-42"},
        {u"t", u"A"},
        {u"s", u"-12"},
        {u"b", u"TRUE"},
        {u"r", u"1.500000"},
        {u"d", u"2.250000"},
        {u"f", u"2.250000"},
        {u"ts", u"2024/1/5 9:3:7"},
        {u"dt", u""},
        {u"c", u"  hi\there  "},
        {u"k", u"한국어 텍스트"},
        {u"bl", u"BINARY"},
        {u"n", u"12.34"},
        {u"nu", u"12.500000"},  // the driver reports NUMERIC as DOUBLE
        {u"big", u"9007199254740993"},
    };
    for (const Case& c : cases) {
        // Each column is selected alone, so a failure points to one type and the value is always
        // at position 0.
        const std::vector<std::u16string> row = Row(u"SELECT " + std::u16string(c.pColumn) + u" FROM v");
        ASSERT_EQ(row.size(), 1u) << Utf8(c.pColumn);
        EXPECT_EQ(Utf8(row[0]), Utf8(c.strText)) << Utf8(c.pColumn);
        EXPECT_EQ(m_odbc.GetFieldInfoAt(0)->m_strFieldName, c.pColumn);
    }
}

TEST_F(SQLiteOdbc, NumbersKeepTheirDecimalPointUnderADecimalCommaLocale) {
    Run(u"CREATE TABLE f (r REAL, d DOUBLE)");
    Run(u"INSERT INTO f VALUES (1.5, -2.25)");
    // Copied into a string because a later setlocale call may overwrite the storage behind the
    // returned pointer.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    // A null result means the locale was left unchanged, so skipping here needs no restore.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE.UTF-8 locale";
    // Row contains no assertion and returns normally on failure, so the locale is put back before
    // the checks that can leave the test. Under this locale, C formatting would write 1.5 as
    // 1,500000.
    const std::vector<std::u16string> row = Row(u"SELECT r, d FROM f");
    std::setlocale(LC_NUMERIC, saved.c_str());
    ASSERT_EQ(row.size(), 2u);
    EXPECT_EQ(Utf8(row[0]), "1.500000");
    EXPECT_EQ(Utf8(row[1]), "-2.250000");
}

TEST_F(SQLiteOdbc, NullGivesEmptyTextForEveryType) {
    Run(u"CREATE TABLE v (i INTEGER, t TINYINT, s SMALLINT, b BIT, r REAL, d DOUBLE, ts TIMESTAMP, "
        u"c VARCHAR(40), bl BLOB, n NUMBER(10,2), big BIGINT)");
    Run(u"INSERT INTO v VALUES (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)");
    const std::vector<std::u16string> row = Row(u"SELECT * FROM v");
    // Eleven entries prove that the row was really fetched; a failed query would give an empty
    // vector, not empty texts.
    ASSERT_EQ(row.size(), 11u);
    for (std::size_t i = 0; i < row.size(); ++i) EXPECT_EQ(Utf8(row[i]), "") << "column " << i;
}

TEST_F(SQLiteOdbc, RefusedConnectionRaisesDatabaseError) {
    // A separate object without an owner, since the fixture's own one is already connected.
    COmrikODBC odbc{nullptr};
    nerlo::test::AlertRecorder alerts;
    try {
        odbc.Connect(u"DRIVER={No Such Driver};Database=x;", u"");
        FAIL() << "connected through a driver that is not installed";
    } catch (const CDBException& error) {
        EXPECT_TRUE(error.ErrorText().starts_with(u"SQLSTATE : ")) << Utf8(error.ErrorText());
        EXPECT_NE(error.ErrorText().find(u"No Such Driver"), std::u16string::npos);
        EXPECT_TRUE(odbc.GetLastError().ends_with(u")")) << Utf8(odbc.GetLastError());

        char16_t buffer[1024];
        EXPECT_TRUE(error.GetErrorMessage(buffer, std::size(buffer)));
        EXPECT_EQ(std::u16string(buffer), error.ErrorText());
        // Six characters hold five of the text plus the terminator, so the message is cut to SQLST
        // and the call still reports success.
        char16_t small[6];
        EXPECT_TRUE(error.GetErrorMessage(small, std::size(small)));
        EXPECT_EQ(std::u16string(small), u"SQLST");

        // Throwing alone raises no alert; the single one below comes from ReportError.
        EXPECT_TRUE(alerts.m_arrAlerts.empty());
        error.ReportError();
        ASSERT_EQ(alerts.m_arrAlerts.size(), 1u);
        EXPECT_EQ(alerts.m_arrAlerts[0].strText, error.ErrorText());
        EXPECT_EQ(alerts.m_arrAlerts[0].nIconType, NP_ICON_WARNING);
    }
    // A connect that throws leaves none of the three handles allocated.
    EXPECT_FALSE(odbc.GetEnvHandle() || odbc.GetDbcHandle() || odbc.GetStmtHandle());
}

TEST(OdbcWithoutConnection, StatementsGiveZeroWithoutAlertAndSayNotConnected) {
    COmrikODBC odbc{nullptr};
    nerlo::test::AlertRecorder alerts;
    EXPECT_EQ(odbc.ExecuteDirect(u"SELECT 1"), 0);
    EXPECT_EQ(odbc.GetLastError(), kNotConnectedText);
    // Cleared so that the next call has to set the text itself for the check to pass.
    odbc.SetLastError(u"");
    EXPECT_EQ(odbc.ExecutePrepared(u"SELECT ?", {u"x"}), 0);
    EXPECT_EQ(odbc.GetLastError(), kNotConnectedText);
    odbc.SetLastError(u"");
    // The fetch returns an ODBC code, where 0 would be SQL_SUCCESS, so the missing connection is
    // told by SQL_ERROR rather than by 0 as in the calls above.
    EXPECT_EQ(odbc.RecordFetch(), SQL_ERROR);
    EXPECT_EQ(odbc.GetLastError(), kNotConnectedText);
    // With no data to send there is nothing to fail, so this gives 1 even without a connection.
    EXPECT_EQ(odbc.PutCLOBData({}), 1);
    EXPECT_EQ(odbc.ReadConnectInfo(), 0);
    EXPECT_EQ(odbc.IsConnected(), 0);
    EXPECT_TRUE(alerts.m_arrAlerts.empty());
    EXPECT_FALSE(odbc.GetEnvHandle() || odbc.GetDbcHandle() || odbc.GetStmtHandle());
}

TEST(DetectDBKind, FirstSubstringOfTheFixedOrderDecides) {
    // Matching ignores case. "mysql on oracle" contains two known names and gives Oracle, so
    // Oracle has to be tested before MySQL. A name without a match, or an empty one, gives
    // kDBKindUnknown.
    const struct {
        const char16_t* pName;
        int32_t nKind;
    } cases[] = {
        {u"Microsoft SQL Server", kDBKindSQLServer},
        {u"MSSQL", kDBKindSQLServer},
        {u"Oracle", kDBKindOracle},
        {u"ACCESS", kDBKindAccess},
        {u"MariaDB", kDBKindMariaDB},
        {u"PostgreSQL", kDBKindPostgreSQL},
        {u"MySQL", kDBKindMySQL},
        {u"DB2/LINUXX8664", kDBKindDB2},
        {u"Tibero", kDBKindTibero},
        {u"Altibase", kDBKindAltibase},
        {u"mysql on oracle", kDBKindOracle},
        {u"SQLite", kDBKindUnknown},
        {u"", kDBKindUnknown},
    };
    for (const auto& c : cases) EXPECT_EQ(DetectDBKind(c.pName), c.nKind) << Utf8(c.pName);
}

TEST_F(SQLiteOdbc, NumberTypeNameInAnyCaseIsReadAsText) {
    Run(u"CREATE TABLE v (a Number(10,2), b number(10,3))");
    Run(u"INSERT INTO v VALUES (12.34, 0.125)");
    // Both values keep the digits they were stored with; read as doubles they would come out as
    // 12.340000 and 0.125000.
    EXPECT_EQ(Row(u"SELECT a, b FROM v"), (std::vector<std::u16string>{u"12.34", u"0.125"}));
    EXPECT_EQ(m_odbc.GetFieldInfoAt(0)->m_nSQLType, SQL_NUMERIC);
    EXPECT_EQ(m_odbc.GetFieldInfoAt(1)->m_nSQLType, SQL_NUMERIC);
}

// SQL Server NUMERIC and Access INTEGER values are read as 32-bit integers; the
// rule hangs on the detected kind only, so the kind is set by hand here.
TEST_F(SQLiteOdbc, SpecialIntegerRuleByDetectedKind) {
    Run(u"CREATE TABLE v (n NUMBER(10,2), i INTEGER)");
    Run(u"INSERT INTO v VALUES (12.34, -7), (NULL, NULL)");
    const struct {
        int32_t nKind;
        std::vector<std::u16string> first;
    } cases[] = {
        {kDBKindSQLServer, {u"12", u"-7"}},
        {kDBKindAccess, {u"12.34", u"-7"}},
        {kDBKindOracle, {u"12.34", u"-7"}},
    };
    for (const auto& c : cases) {
        // "i IS NULL" is 0 for the row with -7 and 1 for the NULL row, so the row with values
        // comes first.
        Run(u"SELECT n, i FROM v ORDER BY i IS NULL");
        // Set after the statement has run and before the fetch, which shows that the rule is
        // applied no earlier than the fetch. For SQL Server 12.34 becomes 12; for Access the
        // NUMBER column keeps 12.34.
        m_odbc.SetDetectedDBKind(c.nKind);
        ASSERT_EQ(m_odbc.RecordFetch(), SQL_SUCCESS);
        EXPECT_EQ(FieldValue(m_odbc, 0), c.first[0]) << c.nKind;
        EXPECT_EQ(FieldValue(m_odbc, 1), c.first[1]) << c.nKind;
        ASSERT_EQ(m_odbc.RecordFetch(), SQL_SUCCESS);
        // NULL must stay empty text under the integer rule too, not turn into 0.
        EXPECT_EQ(FieldValue(m_odbc, 0), u"") << c.nKind;
        EXPECT_EQ(FieldValue(m_odbc, 1), u"") << c.nKind;
    }
    m_odbc.SetDetectedDBKind(kDBKindAccess);
    EXPECT_EQ(m_odbc.IsConnected(), 1);  // never asks the driver
}

TEST_F(SQLiteOdbc, DuplicateColumnNamesAndPositionsOutsideTheList) {
    // The second id gets no entry of its own: the field count stays 2 while the map holds 1, so
    // position 1 has no field information and reads as empty text.
    Run(u"SELECT 1 AS id, 2 AS id");
    EXPECT_EQ(m_odbc.GetFieldCount(), 2);
    EXPECT_EQ(m_odbc.GetFieldMap().GetCount(), 1);
    EXPECT_EQ(m_odbc.GetFieldInfoAt(1), nullptr);
    ASSERT_EQ(m_odbc.RecordFetch(), SQL_SUCCESS);
    EXPECT_EQ(FieldValue(m_odbc, 1), u"");
    EXPECT_EQ(FieldValue(m_odbc, -1), u"");
    EXPECT_EQ(FieldValue(m_odbc, 2), u"");
    // Read after the three positions without a field, to show that asking for them does not
    // disturb the row.
    EXPECT_EQ(FieldValue(m_odbc, 0), u"1");
    EXPECT_EQ(m_odbc.RecordFetch(), SQL_NO_DATA);

    m_odbc.Disconnect();
    EXPECT_EQ(m_odbc.RecordFetch(), SQL_ERROR);
    EXPECT_EQ(FieldValue(m_odbc, 0), u"");
}

TEST_F(SQLiteOdbc, StatementsWithoutResultKeepTheRowCount) {
    Run(u"CREATE TABLE v (n INTEGER)");
    Run(u"INSERT INTO v VALUES (1), (2)");
    EXPECT_EQ(m_odbc.GetRecordCount(), 2);
    EXPECT_EQ(m_odbc.GetFieldCount(), 0);
    // An update that matches no row still counts as success in Run; only the record count of 0
    // tells.
    Run(u"UPDATE v SET n = 3 WHERE n > 100");
    EXPECT_EQ(m_odbc.GetRecordCount(), 0);
    Run(u"SELECT n FROM v");
    EXPECT_EQ(m_odbc.GetFieldCount(), 1);
    Run(u"DELETE FROM v");  // the field list of the query goes away
    EXPECT_EQ(m_odbc.GetRecordCount(), 2);
    EXPECT_EQ(m_odbc.GetFieldMap().GetCount(), 0);
}

TEST_F(SQLiteOdbc, LargeTextsAreSentInMarkerOrder) {
    Run(u"CREATE TABLE v (a TEXT, b TEXT)");
    // Built from a piece of 9 characters until it reaches 200000, which gives 22223 pieces or
    // 200007 characters. Hangul takes three bytes each in UTF-8, so the byte length differs from
    // the character count.
    std::u16string strFirst;
    while (strFirst.size() < 200000) strFirst += u"첫 번째 텍스트 ";
    // Differs from the first text in content and length, so swapped parameters or a cut value
    // would show up.
    const std::u16string strSecond(300000, u'z');
    ASSERT_EQ(m_odbc.ExecutePrepared(u"INSERT INTO v (a, b) VALUES (?, ?)", {strFirst, strSecond}), 1)
        << Utf8(m_odbc.GetLastError());
    const std::vector<std::u16string> row = Row(u"SELECT a, b FROM v");
    ASSERT_EQ(row.size(), 2u);
    // Compared inside EXPECT_TRUE so that a mismatch does not print hundreds of thousands of
    // characters.
    EXPECT_TRUE(row[0] == strFirst);
    EXPECT_TRUE(row[1] == strSecond);
}

// The driver prepares when the statement runs: the refusal comes with the data.
TEST_F(SQLiteOdbc, RefusedPreparedStatementIsReportedAndAlerted) {
    nerlo::test::AlertRecorder alerts;
    EXPECT_EQ(m_odbc.ExecutePrepared(u"INSERT INTO missing_table VALUES (?)", {u"x"}), 0);
    EXPECT_FALSE(m_odbc.GetLastError().empty());
    ASSERT_EQ(alerts.m_arrAlerts.size(), 1u);
    EXPECT_TRUE(alerts.m_arrAlerts[0].strText.starts_with(u"SQLParamData failed\n\nSQLSTATE : "))
        << Utf8(alerts.m_arrAlerts[0].strText);
    EXPECT_EQ(alerts.m_arrAlerts[0].strCaption, u"NerloDatabase");
    EXPECT_EQ(alerts.m_arrAlerts[0].nIconType, NP_ICON_ERROR);
    EXPECT_TRUE(m_odbc.GetStmtHandle());  // the statement stays allocated

    // Turning the display off suppresses only the alert: the count stays at the 1 from the first
    // call, while the result is still 0.
    m_odbc.SetDisplayAlert(0);
    EXPECT_EQ(m_odbc.ExecutePrepared(u"INSERT INTO missing_table VALUES (?)", {u"x"}), 0);
    EXPECT_EQ(alerts.m_arrAlerts.size(), 1u);
    EXPECT_FALSE(m_odbc.GetLastError().empty());
}

TEST_F(SQLiteOdbc, CharacterDataIsDecodedFromTheConfiguredCharset) {
    Run(u"CREATE TABLE v (s VARCHAR(10))");
    Run(u"INSERT INTO v VALUES ('é한')");
    EXPECT_EQ(Row(u"SELECT s FROM v"), std::vector<std::u16string>{u"é한"});
    // Set while the connection is open, so the charset is looked up after connecting. Row returns
    // normally even on failure, so the variable is removed again before the comparison.
    setenv("NERLO_DB_CHARSET", "ISO-8859-1", 1);
    const std::vector<std::u16string> row = Row(u"SELECT s FROM v");
    unsetenv("NERLO_DB_CHARSET");
    // é is C3 A9 and 한 is ED 95 9C in UTF-8. ISO-8859-1 maps each byte to the code point of the
    // same value, so two characters become five.
    EXPECT_EQ(row, std::vector<std::u16string>{u"\u00C3\u00A9\u00ED\u0095\u009C"});  // the UTF-8 bytes one by one
}

}  // namespace
