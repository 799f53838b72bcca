// COmrikODBC against real PostgreSQL and MariaDB servers through their ODBC
// drivers: connection and detected kind, refused logins, transactions seen from
// a second connection, large texts, rejected statements, fetch results, values.
#include <gtest/gtest.h>

#include <langinfo.h>

#include <clocale>
#include <functional>
#include <string>
#include <vector>

#include "database/odbc/odbc_connection.h"
#include "tests/database/db_servers.h"
#include "tests/database/odbc_test_drivers.h"
#include "tests/database/odbc_test_support.h"

namespace {

using namespace nerlo;

using nerlo::test::DbServerKind;
using nerlo::test::FieldValue;
using nerlo::test::OdbcConnectionString;
using nerlo::test::Utf16;
using nerlo::test::Utf8;

// Runs COmrikODBC against live PostgreSQL and MariaDB servers and checks what it returns, throws,
// keeps as last error and shows as an alert. Each test body runs once per ServerCase, which
// carries the expectations that differ between the servers. The fixture opens a connection and
// picks a fresh table name before the body, then drops that table afterwards. Statements mostly
// pass through Run, which turns an exception into a test failure, and Column adds the fetch loop
// on top of it. The driver environment has to be registered before the tests start, so it is done
// in the initializer of this global.
const auto* const g_drivers = ::testing::AddGlobalTestEnvironment(new nerlo::test::StandardDriverEnvironment);

// What a test must expect or write differently on each server; the values stand in the
// instantiation at the end.
struct ServerCase {
    DbServerKind kind;
    int32_t nDetectedKind;
    // SQLSTATE the server gives for the misspelled SELEC statement: 42601 from PostgreSQL, 42000
    // from MariaDB.
    const char* pSyntaxErrorState;
    const char16_t* pLargeTextType;  // MariaDB's TEXT holds 64 KB only
};

class ServerOdbc : public ::testing::TestWithParam<ServerCase> {
  protected:
    // The servers are shared between tests, so each test works on a table name of its own. A fatal
    // failure in Connect makes gtest skip the test body, but TearDown still runs.
    void SetUp() override {
        m_strTable = Utf16(nerlo::test::UniqueTableName("t"));
        Connect(m_odbc);
    }
    void TearDown() override {
        // A test may end disconnected, as TransactionCallsWithoutConnectionGiveZeroAndSayWhy does,
        // and the drop needs a connection.
        if (m_odbc.IsConnected() == 0) Connect(m_odbc);
        // A test that stops halfway may leave auto-commit off; without this the drop could be
        // rolled back when the connection closes.
        m_odbc.SetAutoCommit(1);
        try {
            // IF EXISTS covers tests that never create the table, and a refused drop is swallowed
            // so that cleanup does not turn a passed test into a failed one.
            m_odbc.ExecuteDirect(u"DROP TABLE IF EXISTS " + m_strTable);
        } catch (const CDBException&) {
        }
    }

    // The ASSERT needs a function returning void and leaves only this helper: after a failed
    // connect the failure is recorded, but a calling test body runs on.
    void Connect(COmrikODBC& odbc) {
        const nerlo::test::DbLogin& login = nerlo::test::SharedDbServers().Login(GetParam().kind);
        ASSERT_EQ(
            odbc.Connect(OdbcConnectionString(GetParam().kind, login, login.strUser, login.strPassword), u"given"), 1)
            << Utf8(odbc.GetLastError());
    }

    // Expects success, and reports a CDBException together with the statement that caused it. As
    // in Connect, a failure does not stop the calling test.
    void Run(COmrikODBC& odbc, const std::u16string& strSQL) {
        try {
            ASSERT_EQ(odbc.ExecuteDirect(strSQL), 1) << Utf8(strSQL);
        } catch (const CDBException& error) {
            FAIL() << Utf8(strSQL) << ": " << Utf8(error.ErrorText());
        }
    }
    void Run(const std::u16string& strSQL) { Run(m_odbc, strSQL); }

    // The texts of the first column, one per row.
    std::vector<std::u16string> Column(COmrikODBC& odbc, const std::u16string& strSQL) {
        std::vector<std::u16string> values;
        // The loop below ends at the first result other than SQL_SUCCESS, so the end of the rows
        // and a failed fetch both simply end the list.
        Run(odbc, strSQL);
        while (odbc.RecordFetch() == SQL_SUCCESS) values.push_back(FieldValue(odbc, 0));
        // No rows give an empty list, while a row holding NULL gives one empty text; the
        // comparisons in the tests rely on that difference.
        return values;
    }

    COmrikODBC m_odbc{nullptr};
    std::u16string m_strTable;
};

TEST_P(ServerOdbc, ConnectReadsInformationAndDetectsKind) {
    EXPECT_EQ(m_odbc.GetConnectInfo().m_nDBKind, GetParam().nDetectedKind)
        << Utf8(m_odbc.GetConnectInfo().m_strDBMSName);
    // The name reported over the connection must be the login's user, which shows that the
    // information was really read from the server.
    EXPECT_EQ(Utf8(m_odbc.GetConnectInfo().m_strUserName),
              nerlo::test::SharedDbServers().Login(GetParam().kind).strUser);
    EXPECT_FALSE(m_odbc.GetConnectInfo().m_strDBMSVer.empty());
    EXPECT_FALSE(m_odbc.GetConnectInfo().m_strDriverODBCVer.empty());
    EXPECT_EQ(m_odbc.IsConnected(), 1);
    EXPECT_EQ(m_odbc.GetAutoCommit(), 1);
}

// Connect must throw, keep an error text and leave no handle behind.
TEST_P(ServerOdbc, RefusedLoginRaisesDatabaseErrorAndFreesEverything) {
    COmrikODBC odbc{nullptr};
    const nerlo::test::DbLogin& login = nerlo::test::SharedDbServers().Login(GetParam().kind);
    nerlo::test::AlertRecorder alerts;
    try {
        // The correct password with one more character is certain to differ from the real one.
        odbc.Connect(OdbcConnectionString(GetParam().kind, login, login.strUser, login.strPassword + "x"), u"given");
        FAIL() << "a wrong password was accepted";
    } catch (const CDBException& error) {
        EXPECT_TRUE(error.ErrorText().starts_with(u"SQLSTATE : ")) << Utf8(error.ErrorText());
        EXPECT_NE(error.ErrorText().find(u"\r\n진단정보 : "), std::u16string::npos);
        EXPECT_FALSE(odbc.GetLastError().empty());
        // The password sent contains the real one as its beginning, so this search would find
        // either of them in the error text.
        EXPECT_EQ(Utf8(odbc.GetLastError()).find(login.strPassword), std::string::npos);
    }
    // False only when all three handles are empty, so a single handle left over fails the check.
    EXPECT_FALSE(odbc.GetEnvHandle() || odbc.GetDbcHandle() || odbc.GetStmtHandle());
    EXPECT_EQ(odbc.IsConnected(), 0);
    EXPECT_TRUE(alerts.m_arrAlerts.empty());  // the catcher decides
}

TEST_P(ServerOdbc, CommitAndRollbackAreSeenFromSecondConnection) {
    // Created while auto-commit is still on, so the rollback below takes back the insert and not
    // the table, which PostgreSQL would otherwise undo as well.
    Run(u"CREATE TABLE " + m_strTable + u" (n INTEGER)");
    COmrikODBC other{nullptr};
    // The second connection stays in auto-commit, so each SELECT is a transaction of its own.
    // Inside one long transaction MariaDB's default isolation would keep showing the first
    // snapshot, and the committed row would not appear.
    Connect(other);
    ASSERT_EQ(m_odbc.SetAutoCommit(0), 1);
    EXPECT_EQ(m_odbc.GetAutoCommit(), 0);

    Run(u"INSERT INTO " + m_strTable + u" VALUES (1)");
    ASSERT_EQ(m_odbc.RollbackSQL(), 1);
    EXPECT_TRUE(Column(other, u"SELECT n FROM " + m_strTable).empty());

    Run(u"INSERT INTO " + m_strTable + u" VALUES (2)");
    EXPECT_TRUE(Column(other, u"SELECT n FROM " + m_strTable).empty());  // not yet committed
    ASSERT_EQ(m_odbc.CommitSQL(), 1);
    // Only 2 is there: the row with 1 went with the rollback and did not return with the later
    // commit.
    EXPECT_EQ(Column(other, u"SELECT n FROM " + m_strTable), std::vector<std::u16string>{u"2"});

    ASSERT_EQ(m_odbc.SetAutoCommit(1), 1);
    EXPECT_EQ(m_odbc.GetAutoCommit(), 1);
}

// Each call without a connection gives 0 and says why, without an alert.
TEST_P(ServerOdbc, TransactionCallsWithoutConnectionGiveZeroAndSayWhy) {
    m_odbc.Disconnect();
    nerlo::test::AlertRecorder alerts;
    // Each entry yields 0 for a refused call. RecordFetch returns an ODBC code instead, so
    // SQL_ERROR is mapped to 0 and any other code to 1.
    const std::pair<const char*, std::function<int()>> calls[] = {
        {"CommitSQL", [&] { return m_odbc.CommitSQL(); }},
        {"RollbackSQL", [&] { return m_odbc.RollbackSQL(); }},
        {"SetAutoCommit", [&] { return m_odbc.SetAutoCommit(1); }},
        {"GetAutoCommit", [&] { return m_odbc.GetAutoCommit(); }},
        {"ExecuteDirect", [&] { return m_odbc.ExecuteDirect(u"SELECT 1"); }},
        {"RecordFetch", [&] { return m_odbc.RecordFetch() == SQL_ERROR ? 0 : 1; }},
    };
    for (const auto& [pName, call] : calls) {
        // All the calls must leave the same text, so it is overwritten before each one; otherwise
        // the text of the previous call would satisfy the check.
        m_odbc.SetLastError(u"earlier");
        EXPECT_EQ(call(), 0) << pName;
        EXPECT_EQ(Utf8(m_odbc.GetLastError()), "not connected (08003)") << pName;
    }
    EXPECT_TRUE(alerts.m_arrAlerts.empty());
}

// Two texts of about 1 MB each (Korean and ASCII) bound to two markers.
TEST_P(ServerOdbc, LargeTextsGoToTheirMarkersAndComeBackWhole) {
    const std::u16string strType = GetParam().pLargeTextType;
    Run(u"CREATE TABLE " + m_strTable + u" (id INTEGER, a " + strType + u", b " + strType + u")");
    // The phrase has 16 UTF-16 units, so 21875 repeats give exactly 350000 units. Its 11 Hangul
    // syllables take three bytes each in UTF-8, which makes 38 bytes a phrase and 831250 bytes in
    // all.
    std::u16string strKorean;
    while (strKorean.size() < 350000) strKorean += u"대한민국 만세, 한글 텍스트 ";
    // 22 characters a phrase, so the loop stops after 45455 repeats at 1000010 characters.
    std::u16string strAscii;
    while (strAscii.size() < 1000000) strAscii += u"large text parameter; ";
    // The texts go to the markers in list order, the Korean one to a and the ASCII one to b. As
    // they differ in content and length, a swap would show.
    const CLOBDataList texts{strKorean, strAscii};
    ASSERT_EQ(m_odbc.ExecutePrepared(u"INSERT INTO " + m_strTable + u" (id, a, b) VALUES (1, ?, ?)", texts), 1)
        << Utf8(m_odbc.GetLastError());
    // After a prepared INSERT the record count is 0 although a row was added; an INSERT through
    // ExecuteDirect reports its rows, as UpdateChangingNoRowSucceedsWithZeroCount shows.
    EXPECT_EQ(m_odbc.GetRecordCount(), 0);
    EXPECT_EQ(m_odbc.GetFieldCount(), 0);

    Run(u"SELECT a, b, id FROM " + m_strTable);
    ASSERT_EQ(m_odbc.RecordFetch(), SQL_SUCCESS);
    // Compared inside EXPECT_TRUE so that a mismatch prints the length and not hundreds of
    // thousands of characters.
    EXPECT_TRUE(FieldValue(m_odbc, 0) == strKorean) << FieldValue(m_odbc, 0).size();
    EXPECT_TRUE(FieldValue(m_odbc, 1) == strAscii);
    EXPECT_EQ(FieldValue(m_odbc, 2), u"1");
    EXPECT_EQ(m_odbc.RecordFetch(), SQL_NO_DATA);

    // An UPDATE with a large text that changes no row has still succeeded.
    ASSERT_EQ(m_odbc.ExecutePrepared(u"UPDATE " + m_strTable + u" SET a = ? WHERE id = 2", {u"x"}), 1)
        << Utf8(m_odbc.GetLastError());
    // A list with one empty text still fills its marker, and the large value stored before is
    // replaced by an empty one.
    ASSERT_EQ(m_odbc.ExecutePrepared(u"UPDATE " + m_strTable + u" SET a = ? WHERE id = 1", {u""}), 1);
    EXPECT_EQ(Column(m_odbc, u"SELECT a FROM " + m_strTable), std::vector<std::u16string>{u""});
}

TEST_P(ServerOdbc, RejectedStatementRaisesDatabaseErrorWithDiagnostics) {
    nerlo::test::AlertRecorder alerts;
    try {
        m_odbc.ExecuteDirect(u"SELEC nonsense FROM nowhere");
        FAIL() << "bad SQL was accepted";
    } catch (const CDBException& error) {
        const std::u16string strState = Utf16(GetParam().pSyntaxErrorState);
        // The exception text starts with the state and then the diagnostics, for PostgreSQL
        // "SQLSTATE : 42601" followed by a line break. The last error has another form and ends
        // with the state in brackets, as in " (42601)".
        EXPECT_TRUE(error.ErrorText().starts_with(u"SQLSTATE : " + strState + u"\r\n진단정보 : "))
            << Utf8(error.ErrorText());
        EXPECT_TRUE(error.ErrorText().ends_with(u"\r\n"));
        EXPECT_TRUE(m_odbc.GetLastError().ends_with(u" (" + strState + u")")) << Utf8(m_odbc.GetLastError());
    }
    EXPECT_EQ(m_odbc.GetFieldCount(), 0);
    EXPECT_TRUE(alerts.m_arrAlerts.empty());

    // Prepared: the statement is refused at preparation or at execution.
    const CLOBDataList texts{u"a"};
    // Both a result of 0 and an exception with a text count as refusal; a result of 1 leaves this
    // false and fails the test.
    bool bRefused = false;
    try {
        bRefused = m_odbc.ExecutePrepared(u"INSERT INTO no_such_table_x VALUES (?)", texts) == 0;
    } catch (const CDBException& error) {
        bRefused = !error.ErrorText().empty();
    }
    EXPECT_TRUE(bRefused);
}

TEST_P(ServerOdbc, FailedFetchReportsWhileEndOfRowsKeepsLastError) {
    Run(u"CREATE TABLE " + m_strTable + u" (n INTEGER)");
    Run(u"INSERT INTO " + m_strTable + u" VALUES (7)");
    Run(u"SELECT n FROM " + m_strTable);
    ASSERT_EQ(m_odbc.RecordFetch(), SQL_SUCCESS);
    // Set after the successful fetch, so only the fetch at the end of the rows could change it.
    m_odbc.SetLastError(u"kept");
    nerlo::test::AlertRecorder alerts;
    EXPECT_EQ(m_odbc.RecordFetch(), SQL_NO_DATA);
    EXPECT_EQ(m_odbc.GetLastError(), u"kept");

    Run(u"DELETE FROM " + m_strTable);  // no result set: fetching fails
    const SQLRETURN nRetCode = m_odbc.RecordFetch();
    EXPECT_EQ(nRetCode, SQL_ERROR);
    EXPECT_FALSE(m_odbc.GetLastError().empty());
    // The recorder was already there for the SQL_NO_DATA fetch, so exactly one alert also proves
    // that the end of the rows raised none.
    ASSERT_EQ(alerts.m_arrAlerts.size(), 1u);
    EXPECT_TRUE(alerts.m_arrAlerts[0].strText.starts_with(u"<OmrikODBC::RecordFetch>\r\n\r\nSQLSTATE : "))
        << Utf8(alerts.m_arrAlerts[0].strText);
    EXPECT_EQ(alerts.m_arrAlerts[0].nIconType, NP_ICON_ERROR);

    // With alerts off the failing fetch is repeated: the alert count stays at 1, but the last
    // error is still filled in.
    m_odbc.SetDisplayAlert(0);
    m_odbc.SetLastError(u"");
    m_odbc.RecordFetch();
    EXPECT_EQ(alerts.m_arrAlerts.size(), 1u);
    EXPECT_FALSE(m_odbc.GetLastError().empty());
}

// Without a current row (before the first fetch, after the last) and on a
// second read for the same row there is no value: empty text, nothing
// reported, the last error text left as it was.
TEST_P(ServerOdbc, ValueThatCannotBeReadGivesEmptyTextQuietly) {
    Run(u"CREATE TABLE " + m_strTable + u" (i INTEGER, d DOUBLE PRECISION, c VARCHAR(10))");
    Run(u"INSERT INTO " + m_strTable + u" VALUES (7, 2.25, 'text')");
    Run(u"SELECT i, d, c FROM " + m_strTable);
    nerlo::test::AlertRecorder alerts;
    const std::u16string first[] = {u"7", u"2.250000", u"text"};
    // Pass 0 reads before the first fetch, pass 1 on the only row, pass 2 after the last. The
    // fetch at the end of a pass leads to the next state.
    for (int nRow = 0; nRow < 3; ++nRow) {
        for (int32_t i = 0; i < 3; ++i) {
            // Only on the row does the first read give a value; the read below is then the second
            // one for the same column and must come back empty.
            if (nRow == 1) {
                EXPECT_EQ(FieldValue(m_odbc, i), first[i]) << i;
            }
            m_odbc.SetLastError(u"kept");
            EXPECT_EQ(FieldValue(m_odbc, i), u"") << nRow << " " << i;
            EXPECT_EQ(m_odbc.GetLastError(), u"kept") << nRow << " " << i;
        }
        if (nRow < 2) {
            EXPECT_EQ(m_odbc.RecordFetch(), nRow == 0 ? SQL_SUCCESS : SQL_NO_DATA);
        }
    }
    EXPECT_TRUE(alerts.m_arrAlerts.empty());
}

TEST_P(ServerOdbc, UpdateChangingNoRowSucceedsWithZeroCount) {
    Run(u"CREATE TABLE " + m_strTable + u" (n INTEGER)");
    Run(u"INSERT INTO " + m_strTable + u" VALUES (1), (2), (3)");
    // One INSERT with three value lists counts as three rows, so the 0 below cannot be a leftover
    // of this count.
    EXPECT_EQ(m_odbc.GetRecordCount(), 3);
    Run(u"UPDATE " + m_strTable + u" SET n = 5 WHERE n > 100");
    EXPECT_EQ(m_odbc.GetRecordCount(), 0);
    EXPECT_EQ(m_odbc.GetFieldCount(), 0);
}

TEST_P(ServerOdbc, DuplicateColumnNameIsDescribedOnce) {
    Run(u"SELECT 1 AS id, 2 AS id, 3 AS other");
    // The field count is that of the result's columns, 3, while the map keeps the name id once and
    // so holds 2 entries.
    EXPECT_EQ(m_odbc.GetFieldCount(), 3);
    EXPECT_EQ(m_odbc.GetFieldMap().GetCount(), 2);
    ASSERT_EQ(m_odbc.RecordFetch(), SQL_SUCCESS);
    EXPECT_EQ(FieldValue(m_odbc, 0), u"1");
    // Position 1 names the list entry "other" but reads column 2.
    EXPECT_EQ(m_odbc.GetFieldInfoAt(1)->m_strFieldName, u"other");
    // Position 2 lies past the two described entries, so it gives empty text although the result
    // has a third column.
    EXPECT_EQ(FieldValue(m_odbc, 2), u"");
}

TEST_P(ServerOdbc, UnicodeTextRoundTrips) {
    // The curly quotes are not SQL quotes and need no escaping in the literal. The emoji is a
    // surrogate pair in UTF-16 and four bytes in UTF-8, so it tests more than three-byte
    // characters do.
    const std::u16string strText = u"한국어 ‘quotes’ ünïcödé 日本語 😀 \t end";
    Run(u"CREATE TABLE " + m_strTable + u" (s VARCHAR(200))");
    Run(u"INSERT INTO " + m_strTable + u" VALUES ('" + strText + u"')");
    EXPECT_EQ(Column(m_odbc, u"SELECT s FROM " + m_strTable), std::vector<std::u16string>{strText});
    // The server itself must also recognize the Korean prefix when it evaluates the pattern, not
    // just hand the stored text back.
    const std::vector<std::u16string> rows =
        Column(m_odbc, u"SELECT s FROM " + m_strTable + u" WHERE s LIKE '한국어%'");
    EXPECT_EQ(rows.size(), 1u);
}

// psqlODBC converts SQL_C_CHAR data to the thread's LC_CTYPE (its connect sets
// LC_CTYPE from the environment) and refuses Korean under the C locale; values
// are read under a UTF-8 LC_CTYPE of their own.
TEST_P(ServerOdbc, KoreanTextIsIntactUnderTheCLocale) {
    Run(u"CREATE TABLE " + m_strTable + u" (s VARCHAR(40))");
    Run(u"INSERT INTO " + m_strTable + u" VALUES ('한국어 é')");
    // Both are needed before the connect: the driver takes LC_CTYPE from the environment, while
    // setlocale switches the running process.
    setenv("LC_ALL", "C", 1);
    std::setlocale(LC_ALL, "C");
    // A new connection, because m_odbc was connected in SetUp before the locale changed.
    COmrikODBC odbc{nullptr};
    Connect(odbc);
    const std::vector<std::u16string> values = Column(odbc, u"SELECT s FROM " + m_strTable);
    // Copied while the C locale should still be in force, since the lines below change it again.
    const std::string strCodeset = nl_langinfo(CODESET);
    // Restored before the checks, so that TearDown and later tests do not run under the C locale.
    setenv("LC_ALL", "C.UTF-8", 1);
    std::setlocale(LC_ALL, "C.UTF-8");
    EXPECT_EQ(values, std::vector<std::u16string>{u"한국어 é"});
    EXPECT_EQ(strCodeset, "ANSI_X3.4-1968");  // the thread's locale is back as it was
}

// Type and literal are pasted into the SQL as they stand, so a text literal brings its own quotes.
struct ValueCase {
    const char16_t* pType;     // column type in the server's SQL
    const char16_t* pLiteral;  // value inserted
    const char16_t* pText;     // text GetFieldValue gives
};

// Every fetch type the server has. Booleans: psqlODBC reports them as VARCHAR
// "1"; MariaDB's BOOLEAN is a TINYINT, whose byte is written as one character.
std::vector<ValueCase> ValueCases(DbServerKind kind) {
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so a BIGINT read through a double
    // would show. Timestamps lose zero padding and fraction, so 09:03:07.5 becomes 9:3:7. DATE,
    // TIME and UUID give empty text, binary data the word BINARY, and CHAR(5) keeps PostgreSQL's
    // padding.
    if (kind == DbServerKind::kPostgreSQL) {
        return {
            {u"SMALLINT", u"-12", u"-12"},
            {u"INTEGER", u"-42", u"-42"},
            {u"BIGINT", u"9007199254740993", u"9007199254740993"},
            {u"REAL", u"1.5", u"1.500000"},
            {u"DOUBLE PRECISION", u"2.25", u"2.250000"},
            {u"NUMERIC(10,2)", u"12.34", u"12.34"},
            {u"BOOLEAN", u"true", u"1"},
            {u"TIMESTAMP", u"'2024-01-05 09:03:07.5'", u"2024/1/5 9:3:7"},
            {u"DATE", u"'2024-01-05'", u""},
            {u"TIME", u"'09:03:07'", u""},
            {u"UUID", u"'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'", u""},
            {u"CHAR(5)", u"'ab'", u"ab   "},
            {u"VARCHAR(20)", u"'  hi\tthere  '", u"  hi\tthere  "},
            {u"TEXT", u"'한국어 텍스트'", u"한국어 텍스트"},
            {u"BYTEA", u"'\\x0102'", u"BINARY"},
        };
    }
    // A TINYINT becomes the character with that code: 65 gives A, and 200, which is 0xC8, gives
    // U+00C8. BIT(1) is written as TRUE or FALSE. MariaDB strips the padding of CHAR(5), so ab
    // comes back without spaces.
    return {
        {u"TINYINT", u"65", u"A"},
        {u"BOOLEAN", u"1", u"\x01"},
        {u"TINYINT UNSIGNED", u"200", u"\u00C8"},
        {u"SMALLINT", u"-12", u"-12"},
        {u"INT", u"-42", u"-42"},
        {u"BIGINT", u"9007199254740993", u"9007199254740993"},
        {u"BIT(1)", u"1", u"TRUE"},
        {u"BIT(1)", u"0", u"FALSE"},
        {u"FLOAT", u"1.5", u"1.500000"},
        {u"DOUBLE", u"2.25", u"2.250000"},
        {u"DECIMAL(10,2)", u"12.34", u"12.34"},
        {u"DATETIME(1)", u"'2024-01-05 09:03:07.5'", u"2024/1/5 9:3:7"},
        {u"DATE", u"'2024-01-05'", u""},
        {u"CHAR(5)", u"'ab'", u"ab"},
        {u"VARCHAR(20)", u"'  hi\tthere  '", u"  hi\tthere  "},
        {u"LONGTEXT", u"'한국어 텍스트'", u"한국어 텍스트"},
        {u"VARBINARY(10)", u"x'0102'", u"BINARY"},
        {u"LONGBLOB", u"x'0304'", u"BINARY"},
    };
}

TEST_P(ServerOdbc, EachFetchTypeGivesItsTextAndNullGivesEmptyText) {
    for (const ValueCase& c : ValueCases(GetParam().kind)) {
        SCOPED_TRACE(Utf8(c.pType));
        Run(u"CREATE TABLE " + m_strTable + u" (v " + c.pType + u")");
        Run(u"INSERT INTO " + m_strTable + u" VALUES (" + c.pLiteral + u"), (NULL)");
        // The value and the NULL are read by separate queries, so the check does not depend on the
        // order in which the server returns the rows.
        EXPECT_EQ(Column(m_odbc, u"SELECT v FROM " + m_strTable + u" WHERE v IS NOT NULL"),
                  std::vector<std::u16string>{c.pText});
        EXPECT_EQ(Column(m_odbc, u"SELECT v FROM " + m_strTable + u" WHERE v IS NULL"),
                  std::vector<std::u16string>{u""});
        // The next case creates the table again under the same name with another column type.
        Run(u"DROP TABLE " + m_strTable);
    }
}

// Why values are not probed as SQL_C_BINARY, nor fixed-size values probed
// before they are read: the first is refused by psqlODBC for non-binary types,
// the second gives SQL_NO_DATA once the value has been handed over.
TEST_P(ServerOdbc, BinaryProbeAndRepeatedFixedReadLoseValues) {
    Run(u"SELECT CAST(12.5 AS DECIMAL(10,2)) AS n, CAST(7 AS INTEGER) AS i");
    ASSERT_EQ(m_odbc.RecordFetch(), SQL_SUCCESS);
    // The test calls SQLGetData on the raw statement handle, to show the driver's own behaviour
    // without the reading code of COmrikODBC.
    SQLHSTMT hStmt = m_odbc.GetStmtHandle().Get();
    char scratch[1];
    SQLLEN nIndicator = 0;
    // With a buffer length of 0 the call could only report a length, not deliver data. Just
    // PostgreSQL's answer is checked.
    const SQLRETURN nProbe = SQLGetData(hStmt, 1, SQL_C_BINARY, scratch, 0, &nIndicator);
    if (GetParam().kind == DbServerKind::kPostgreSQL) {
        EXPECT_EQ(nProbe, SQL_ERROR);
        // Has to come before the next call on this statement, which would clear the diagnostics of
        // the failed probe.
        m_odbc.GetSQLErrorText(SQL_HANDLE_STMT, hStmt);
        EXPECT_TRUE(m_odbc.GetLastError().ends_with(u"(07006)")) << Utf8(m_odbc.GetLastError());
    }
    SQLINTEGER nValue = 0;
    // The buffer length of 0 does no harm here, since ODBC ignores it for fixed-size types such as
    // SQL_C_SLONG.
    EXPECT_EQ(SQLGetData(hStmt, 2, SQL_C_SLONG, &nValue, 0, &nIndicator), SQL_SUCCESS);
    EXPECT_EQ(nValue, 7);
    EXPECT_EQ(SQLGetData(hStmt, 2, SQL_C_SLONG, &nValue, 0, &nIndicator), SQL_NO_DATA);
}

// A case in test output: the server it runs on.
void PrintTo(const ServerCase& server, std::ostream* pOut) {
    // gtest finds this overload through the namespace of ServerCase; without it, a case would be
    // printed as raw bytes.
    nerlo::test::PrintTo(server.kind, pOut);
}

// The last argument turns the server kind into the suffix of the test name, so a failure shows
// which server it belongs to.
INSTANTIATE_TEST_SUITE_P(Servers, ServerOdbc,
                         ::testing::Values(ServerCase{DbServerKind::kPostgreSQL, kDBKindPostgreSQL, "42601", u"TEXT"},
                                           ServerCase{DbServerKind::kMariaDB, kDBKindMariaDB, "42000", u"LONGTEXT"}),
                         [](const auto& info) { return nerlo::test::DbServerKindName(info.param.kind); });

}  // namespace
