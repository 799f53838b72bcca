// The ndb_ export table against real PostgreSQL and MariaDB servers (MariaDB
// also as kind 0 through a driver registered under a MySQL name): connecting
// by kind with quoted values, alerts, results as text, large texts, rejected
// statements, transactions seen from a second handle, a server that goes away.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "database/connect/connection_string.h"
#include "database/connect/driver_discovery.h"
#include "database/db_interface.h"
#include "tests/database/db_servers.h"
#include "tests/database/log_clock.h"
#include "tests/database/ndb_test_support.h"
#include "tests/database/odbc_test_support.h"

namespace {

using namespace nerlo;

namespace fs = std::filesystem;
using nerlo::test::DbServerKind;
using nerlo::test::Text;
using nerlo::test::Utf16;
using nerlo::test::Utf8;

// Googletest runs the SetUp of a global environment before the first test of the program. The
// driver list is therefore replaced before any fixture connects, and before a driver is looked up
// by kind.
class PrivateDrivers : public ::testing::Environment {
  public:
    void SetUp() override { nerlo::test::UsePrivateDriverList(nerlo::test::ExportTestDrivers()); }
};
// The registration is a side effect of initializing this constant, so it happens before main runs
// the tests. Googletest takes ownership of the object and deletes it, so nothing here may delete
// it.
const auto* const g_drivers = ::testing::AddGlobalTestEnvironment(new PrivateDrivers);

// One row of kServers, and so one full run of the NdbServer tests. The server (kind) and the
// number handed to ndb_Connect (nDBKind) are separate because two rows use the same MariaDB server
// under the numbers 6 and 0. pLargeTextType is pasted into CREATE TABLE statements, and
// pSyntaxErrorState is compared with the end of the error text.
struct ServerCase {
    const char* pName;
    DbServerKind kind;
    int16_t nDBKind;
    const char* pSyntaxErrorState;
    const char* pLargeTextType;
};

// Googletest finds this overload by argument-dependent lookup when it prints a parameter. Without
// it a failure would show the raw bytes of the struct, mostly pointer values.
void PrintTo(const ServerCase& server, std::ostream* pOut) {
    *pOut << server.pName;
}

// User and password come separately from the login so that a test can send wrong ones to the right
// server. The converted strings are temporaries that live until the end of the full expression, so
// their pointers are valid during the call but not after it.
uint8_t Connect(NDB_HANDLE hDB, int16_t nDBKind, const nerlo::test::DbLogin& login, const std::string& strUser,
                const std::string& strPassword) {
    return ndb_Connect(hDB, nDBKind, Utf16(login.strDatabase).c_str(), u"", Utf16(login.strHost).c_str(), login.nPort,
                       Utf16(strUser).c_str(), Utf16(strPassword).c_str());
}

// Googletest builds a new fixture object for every test, so each test starts with its own handle,
// its own table name and a fresh connection. The table itself is created by the tests that need
// one.
class NdbServer : public ::testing::TestWithParam<ServerCase> {
  protected:
    void SetUp() override {
        // The name is set before connecting because TearDown runs even when SetUp fails, and it
        // builds its DROP statement from this name.
        m_strTable = Utf16(nerlo::test::UniqueTableName("n"));
        ConnectHandle(m_hDB.get());
    }
    void TearDown() override {
        // Some tests end with the connection closed, for instance after a failed connect, and the
        // table could not be dropped then. The alerts are switched off and the result of the DROP
        // is ignored, so cleaning up does not decide the outcome of a test.
        if (ndb_IsConnected(m_hDB.get()) == 0) ConnectHandle(m_hDB.get());
        ndb_SetDisplayAlert(m_hDB.get(), 0);
        ndb_ExecuteSQL(m_hDB.get(), (u"DROP TABLE IF EXISTS " + m_strTable).c_str());
    }

    const nerlo::test::DbLogin& Login() const { return nerlo::test::SharedDbServers().Login(GetParam().kind); }

    // An ASSERT returns from this helper and not from the test that called it. A failed connect is
    // recorded as fatal, but the calling test goes on with its next line.
    void ConnectHandle(NDB_HANDLE hDB) {
        ASSERT_EQ(Connect(hDB, GetParam().nDBKind, Login(), Login().strUser, Login().strPassword), 1)
            << Utf8(Text(ndb_GetLastErrorMessage(hDB)));
    }

    void Run(NDB_HANDLE hDB, const std::u16string& strSQL) {
        ASSERT_EQ(ndb_ExecuteSQL(hDB, strSQL.c_str()), 1)
            << Utf8(strSQL) << ": " << Utf8(Text(ndb_GetLastErrorMessage(hDB)));
    }
    void Run(const std::u16string& strSQL) { Run(m_hDB.get(), strSQL); }

    // Every row of the last query, each value as the export returns it.
    std::vector<std::vector<std::u16string>> FetchRows(NDB_HANDLE hDB) {
        std::vector<std::vector<std::u16string>> rows;
        // Any return other than 1 ends the loop, so a failed fetch looks the same as the end of
        // the rows. A NULL arrives as an empty text and cannot be told from an empty string in the
        // result.
        while (ndb_GetResultRecordFetch(hDB) == 1) {
            std::vector<std::u16string>& row = rows.emplace_back();
            for (int32_t i = 0; i < ndb_GetResultFieldCount(hDB); ++i) row.push_back(Text(ndb_GetFieldValue(hDB, i)));
        }
        return rows;
    }
    // The ASSERT in Run leaves Run alone, so the rows are still fetched after a failed statement.
    // By then the failure is recorded with the SQL and the error text.
    std::vector<std::vector<std::u16string>> Query(NDB_HANDLE hDB, const std::u16string& strSQL) {
        Run(hDB, strSQL);
        return FetchRows(hDB);
    }

    nerlo::test::UniqueHandle m_hDB = nerlo::test::NewHandle();
    std::u16string m_strTable;
};

using Table = std::vector<std::vector<std::u16string>>;

TEST_P(NdbServer, ConnectsByKindWithTheBusyCursorAndLogsNoSecret) {
    nerlo::test::UniqueHandle hDB = nerlo::test::NewHandle();
    // The unique table name also names the log folder, so the loop over the folder below reads
    // what this test's handle wrote and no log of another test.
    const fs::path folder = fs::temp_directory_path() / Utf8(m_strTable);
    // The path must be set before connecting, because the lines checked below are written by the
    // connect itself.
    ndb_SetLogPath(hDB.get(), Utf16(folder.string()).c_str());
    nerlo::test::AlertRecorder alerts;
    nerlo::test::BusyRecorder busy;
    ConnectHandle(hDB.get());
    // The busy cursor goes on once and off once, in this order. A connect that left it on would
    // record {1}, and a nested switch would record more than two entries.
    EXPECT_EQ(busy.m_arrSwitches, (std::vector<int>{1, 0}));
    EXPECT_TRUE(alerts.m_arrAlerts.empty());
    EXPECT_EQ(ndb_IsConnected(hDB.get()), 1);
    EXPECT_EQ(ndb_GetAutoCommit(hDB.get()), 1);

    std::string strLog;
    for (const auto& entry : fs::directory_iterator(folder))
        strLog += nerlo::test::ReadFileBytes(entry.path().string());
    EXPECT_NE(strLog.find(" COmrikODBC::Connect> Complete\r\n"), std::string::npos) << strLog;
    EXPECT_EQ(strLog.find(Login().strPassword), std::string::npos);
    EXPECT_EQ(strLog.find("PWD="), std::string::npos);
    fs::remove_all(folder);
}

// In an ODBC connection string a semicolon ends a value and braces enclose one, so a password
// holding these characters arrives whole only if it is quoted and its closing braces are escaped.
TEST_P(NdbServer, PasswordWithSemicolonBracesAndSpacesIsOneValue) {
    const nerlo::test::DbLogin& login = Login();
    ASSERT_NE(login.strQuotePassword.find_first_of(";{}"), std::string::npos);
    nerlo::test::UniqueHandle hDB = nerlo::test::NewHandle();
    nerlo::test::AlertRecorder alerts;
    ASSERT_EQ(Connect(hDB.get(), GetParam().nDBKind, login, login.strQuoteUser, login.strQuotePassword), 1)
        << Utf8(Text(ndb_GetLastErrorMessage(hDB.get())));
    EXPECT_EQ(Query(hDB.get(), u"SELECT 1"), (Table{{u"1"}}));

    // The same password cut at its semicolon, or changed after it, is refused.
    const std::string strCut = login.strQuotePassword.substr(0, login.strQuotePassword.find(';'));
    // The three wrong passwords are the part before the first semicolon, the whole one with a
    // character added, and the whole one without its first character. If a part of the password
    // were lost on the way, one of these could be taken for the real one.
    for (const std::string& strWrong : {strCut, login.strQuotePassword + "x", login.strQuotePassword.substr(1)}) {
        EXPECT_EQ(Connect(hDB.get(), GetParam().nDBKind, login, login.strQuoteUser, strWrong), 0) << strWrong;
        EXPECT_EQ(ndb_IsConnected(hDB.get()), 0);
    }
    // The recorder has been listening since before the successful connect, so the count says two
    // things: the good login raised no alert, and each of the three refused ones raised exactly
    // one.
    EXPECT_EQ(alerts.m_arrAlerts.size(), 3u);
}

// A connection string longer than a 16-bit length can say is never handed over
// cut short: cut right after the real password, a longer wrong one would log in.
TEST_P(NdbServer, OverlongConnectionStringIsNotCutShort) {
    const nerlo::test::DbLogin& login = Login();
    // The arithmetic below needs the password to stand in the connection string as it is. If it
    // were quoted, a closing brace would follow it, and a cut at nCut would not fall right behind
    // its last character.
    ASSERT_EQ(QuoteConnectionValue(Utf16(login.strPassword)), Utf16(login.strPassword));
    ConnectValues values{GetParam().nDBKind,
                         Utf16(login.strDatabase),
                         u"",
                         Utf16(login.strHost),
                         login.nPort,
                         Utf16(login.strUser),
                         SecretText(Utf16(login.strPassword))};
    const std::u16string strDriver = FindODBCDriver(GetParam().nDBKind);
    // nCut is the length of the string up to and including the real password, which is the last
    // value in it.
    const size_t nCut = BuildConnectionString(values, strDriver).size() - 1;  // without the last ';'
    // The string is nCut + 1 long here, so 65535 characters are added and the new length is 65536
    // + nCut. With nCut = 120 that is 65656, which a 16-bit length turns back into 120: exactly
    // the string that ends with the real password. The login would then succeed, and the test
    // would see it.
    values.strPassword += std::u16string(65536 + nCut - BuildConnectionString(values, strDriver).size(), u'x');
    ASSERT_EQ(BuildConnectionString(values, strDriver).size(), 65536 + nCut);

    nerlo::test::UniqueHandle hDB = nerlo::test::NewHandle();
    ndb_SetDisplayAlert(hDB.get(), 0);
    EXPECT_EQ(Connect(hDB.get(), GetParam().nDBKind, login, login.strUser, Utf8(values.strPassword)), 0);
    EXPECT_EQ(ndb_IsConnected(hDB.get()), 0);
    // HY090 is the ODBC state for an invalid length. Checking the exact text shows that the
    // connect failed because of the length and not because a server refused the password.
    EXPECT_EQ(Text(ndb_GetLastErrorMessage(hDB.get())), u"Invalid string or buffer length (HY090)");
}

TEST_P(NdbServer, RefusedLoginAlertsOnlyWhenAlertsAreOn) {
    const nerlo::test::DbLogin& login = Login();
    // The first pass starts with the connection from SetUp open, the second with the handle
    // already closed by the first. Both must end closed, with the same busy switches and an error
    // text; the flag changes nothing but the alert.
    for (uint8_t nFlag : {1, 0}) {
        nerlo::test::AlertRecorder alerts;
        nerlo::test::BusyRecorder busy;
        ndb_SetDisplayAlert(m_hDB.get(), nFlag);
        EXPECT_EQ(Connect(m_hDB.get(), GetParam().nDBKind, login, login.strUser, login.strPassword + "wrong"), 0);
        EXPECT_EQ(ndb_IsConnected(m_hDB.get()), 0);  // the old connection was closed first
        EXPECT_EQ(busy.m_arrSwitches, (std::vector<int>{1, 0}));
        const std::u16string strError = Text(ndb_GetLastErrorMessage(m_hDB.get()));
        EXPECT_TRUE(strError.ends_with(u")")) << Utf8(strError);
        // The password sent is the real one with "wrong" added, so searching for the real one also
        // finds the sent one, should the message quote it.
        EXPECT_EQ(Utf8(strError).find(login.strPassword), std::string::npos);
        if (nFlag == 0) {
            EXPECT_TRUE(alerts.m_arrAlerts.empty());
            continue;
        }
        // This must be an ASSERT, because the next lines index the first alert and would read past
        // the end of an empty list.
        ASSERT_EQ(alerts.m_arrAlerts.size(), 1u);
        EXPECT_TRUE(alerts.m_arrAlerts[0].strText.starts_with(u"데이터베이스 Open Error : SQLSTATE : "))
            << Utf8(alerts.m_arrAlerts[0].strText);
        EXPECT_NE(alerts.m_arrAlerts[0].strText.find(u"\r\n진단정보 : "), std::u16string::npos);
        EXPECT_EQ(alerts.m_arrAlerts[0].nIconType, NP_ICON_ERROR);
    }
    ndb_SetDisplayAlert(m_hDB.get(), 1);
}

// The two refusals happen at different stages. A kind for which no driver is found is refused
// before the open connection is touched, so a query still works afterwards. Kind 7 gets past that
// point, and its failure leaves the handle closed.
TEST_P(NdbServer, KindWithoutDriverKeepsTheOpenConnection) {
    nerlo::test::AlertRecorder alerts;
    EXPECT_EQ(ndb_Connect(m_hDB.get(), 4, u"db", u"", u"127.0.0.1", 1433, u"u", u"p"), 0);
    EXPECT_EQ(alerts.m_arrAlerts.size(), 1u);
    EXPECT_EQ(ndb_IsConnected(m_hDB.get()), 1);
    EXPECT_EQ(Query(m_hDB.get(), u"SELECT 2"), (Table{{u"2"}}));

    // An Access connect closes it before finding that the file is missing.
    EXPECT_EQ(ndb_Connect(m_hDB.get(), 7, u"/nonexistent/x.mdb", u"", u"", 0, u"", u""), 0);
    EXPECT_EQ(ndb_IsConnected(m_hDB.get()), 0);
}

// Spaces are removed at both ends of a value, but tabs are kept: '  padded  ' comes back as
// "padded", while the tabs around "Tab" stay. The NULL comes back as an empty text.
TEST_P(NdbServer, ValuesComeBackTrimmedOfSpacesInOrder) {
    Run(u"CREATE TABLE " + m_strTable + u" (id INTEGER, name VARCHAR(40), note VARCHAR(40))");
    Run(u"INSERT INTO " + m_strTable + u" VALUES (1, '  padded  ', '\tTab\t'), (2, '한글 텍스트', NULL)");
    // After a statement without a result set the record count is the number of rows it changed,
    // here the two inserted ones.
    EXPECT_EQ(ndb_GetResultRecordCount(m_hDB.get()), 2);
    Run(u"SELECT id, name, note FROM " + m_strTable + u" ORDER BY id");
    ASSERT_EQ(ndb_GetResultFieldCount(m_hDB.get()), 3);
    EXPECT_EQ(Text(ndb_GetResultFieldName(m_hDB.get(), 0)), u"id");
    EXPECT_EQ(Text(ndb_GetResultFieldName(m_hDB.get(), 2)), u"note");
    EXPECT_EQ(Text(ndb_GetResultFieldName(m_hDB.get(), 3)), u"");
    EXPECT_EQ(FetchRows(m_hDB.get()), (Table{{u"1", u"padded", u"\tTab\t"}, {u"2", u"한글 텍스트", u""}}));
    EXPECT_EQ(ndb_GetResultRecordFetch(m_hDB.get()), 0);
    // The valid indexes are 0 to 2, so -1 and 3 are the nearest ones outside. They give an empty
    // text and not a null pointer or a read out of bounds.
    for (int32_t nIndex : {-1, 3}) EXPECT_EQ(Text(ndb_GetFieldValue(m_hDB.get(), nIndex)), u"");
}

// Values read in one piece and values finished in a second read, at the
// boundary of the first read, with a three-byte character cut by it.
TEST_P(NdbServer, TextsAroundTheFirstReadSizeComeBackWhole) {
    Run(u"CREATE TABLE " + m_strTable + u" (n INTEGER, t VARCHAR(600))");
    std::vector<std::u16string> texts;
    for (size_t nBytes : {254u, 255u, 256u, 257u, 600u}) texts.push_back(std::u16string(nBytes, u'a'));
    // The Korean character takes three bytes in UTF-8. After 252, 253, 254 or 255 single-byte
    // characters its last byte is number 255, 256, 257 or 258, so the boundary falls behind it, at
    // two places inside it and in front of it. The "ccc" shows that the text goes on correctly
    // after the character.
    for (size_t nBefore : {252u, 253u, 254u, 255u}) texts.push_back(std::u16string(nBefore, u'b') + u"한ccc");
    for (size_t i = 0; i < texts.size(); ++i) {
        // Each INSERT has one marker and takes one queued text. A successful execution empties the
        // queue, so the next pass starts with its own text at the front.
        ndb_AddCLOBData(m_hDB.get(), texts[i].c_str());
        Run(u"INSERT INTO " + m_strTable + u" (n, t) VALUES (" + Utf16(std::to_string(i)) + u", ?)");
    }
    Run(u"SELECT t FROM " + m_strTable + u" ORDER BY n");
    for (const std::u16string& strText : texts) {
        ASSERT_EQ(ndb_GetResultRecordFetch(m_hDB.get()), 1);
        // Comparing inside EXPECT_TRUE keeps several hundred characters out of the failure output;
        // the size is enough to tell which of the texts failed.
        EXPECT_TRUE(Text(ndb_GetFieldValue(m_hDB.get(), 0)) == strText) << strText.size();
    }
}

TEST_P(NdbServer, ReturnedTextStaysUntilTheNextTextCall) {
    Run(u"SELECT 'first' AS a, 'second' AS b");
    ASSERT_EQ(ndb_GetResultRecordFetch(m_hDB.get()), 1);
    // The pointer refers to storage of the handle that the next call returning a text may
    // overwrite. The two calls below return numbers, so the text must still be there after them.
    // The field name is read last, and pFirst is not used after that.
    const NP_WCHAR* pFirst = ndb_GetFieldValue(m_hDB.get(), 0);
    EXPECT_EQ(ndb_GetResultFieldCount(m_hDB.get()), 2);
    EXPECT_EQ(ndb_IsConnected(m_hDB.get()), 1);
    EXPECT_EQ(Text(pFirst), u"first");
    EXPECT_EQ(Text(ndb_GetResultFieldName(m_hDB.get(), 1)), u"b");
}

TEST_P(NdbServer, DuplicateColumnNameIsDescribedOnce) {
    Run(u"SELECT 1 AS id, 2 AS id, 3 AS other");
    // The field count is taken from the result and includes the repeated column, while the list of
    // names holds "id" and "other". Behind a duplicate, a position in that list no longer matches
    // the column number, and the value 3 of the third column cannot be reached by any index.
    EXPECT_EQ(ndb_GetResultFieldCount(m_hDB.get()), 3);
    EXPECT_EQ(Text(ndb_GetResultFieldName(m_hDB.get(), 0)), u"id");
    EXPECT_EQ(Text(ndb_GetResultFieldName(m_hDB.get(), 1)), u"other");  // the list has two entries
    EXPECT_EQ(Text(ndb_GetResultFieldName(m_hDB.get(), 2)), u"");
    ASSERT_EQ(ndb_GetResultRecordFetch(m_hDB.get()), 1);
    EXPECT_EQ(Text(ndb_GetFieldValue(m_hDB.get(), 0)), u"1");
    EXPECT_EQ(Text(ndb_GetFieldValue(m_hDB.get(), 1)), u"2");  // column 2, read by the entry of "other"
    EXPECT_EQ(Text(ndb_GetFieldValue(m_hDB.get(), 2)), u"");   // no entry at position 2
}

// Both give 0; a host tells them apart by the last error: each statement starts
// with an empty one, and the end of the rows leaves it so.
TEST_P(NdbServer, FailedFetchSetsTheErrorWhileEndOfRowsLeavesItEmpty) {
    Run(u"CREATE TABLE " + m_strTable + u" (n INTEGER)");
    ndb_SetDisplayAlert(m_hDB.get(), 0);
    EXPECT_EQ(ndb_GetResultRecordFetch(m_hDB.get()), 0);  // no result set
    EXPECT_NE(Text(ndb_GetLastErrorMessage(m_hDB.get())), u"");
    Run(u"SELECT n FROM " + m_strTable);
    EXPECT_EQ(ndb_GetResultRecordFetch(m_hDB.get()), 0);  // end of rows
    EXPECT_EQ(Text(ndb_GetLastErrorMessage(m_hDB.get())), u"");
    EXPECT_EQ(ndb_IsConnected(m_hDB.get()), 1);
}

TEST_P(NdbServer, UpdateChangingNoRowSucceeds) {
    Run(u"CREATE TABLE " + m_strTable + u" (n INTEGER)");
    Run(u"INSERT INTO " + m_strTable + u" VALUES (1), (2), (3)");
    EXPECT_EQ(ndb_GetResultRecordCount(m_hDB.get()), 3);
    // ODBC 3 drivers may answer an UPDATE that matches no row with SQL_NO_DATA instead of success.
    // That has to count as success with 0 rows, because a failure could be taken for a rejected
    // statement and close the connection.
    Run(u"UPDATE " + m_strTable + u" SET n = 9 WHERE n > 100");
    EXPECT_EQ(ndb_GetResultRecordCount(m_hDB.get()), 0);
    EXPECT_EQ(ndb_GetResultFieldCount(m_hDB.get()), 0);
}

TEST_P(NdbServer, QueuedLargeTextsFillTheMarkersAndAreDroppedAfterSuccess) {
    const std::u16string strType = Utf16(GetParam().pLargeTextType);
    Run(u"CREATE TABLE " + m_strTable + u" (id INTEGER, a " + strType + u", b " + strType + u")");
    std::u16string strFirst;
    std::u16string strSecond;
    while (strFirst.size() < 300000) strFirst += u"첫 번째 큰 텍스트; ";
    while (strSecond.size() < 400000) strSecond += u"second {large} text ";
    ndb_AddCLOBData(m_hDB.get(), strFirst.c_str());
    ndb_AddCLOBData(m_hDB.get(), strSecond.c_str());
    Run(u"INSERT INTO " + m_strTable + u" (id, a, b) VALUES (1, ?, ?)");

    // The queue is empty now: the next statement runs directly and has a result.
    Run(u"SELECT a, b FROM " + m_strTable);
    ASSERT_EQ(ndb_GetResultFieldCount(m_hDB.get()), 2);
    ASSERT_EQ(ndb_GetResultRecordFetch(m_hDB.get()), 1);
    EXPECT_TRUE(Text(ndb_GetFieldValue(m_hDB.get(), 0)) == strFirst.substr(0, strFirst.size() - 1));  // trimmed
    EXPECT_TRUE(Text(ndb_GetFieldValue(m_hDB.get(), 1)) == strSecond.substr(0, strSecond.size() - 1));

    // Texts removed before executing are not used; an absent text is queued as empty.
    ndb_AddCLOBData(m_hDB.get(), u"unused");
    ndb_AddCLOBData(m_hDB.get(), u"unused");
    ndb_RemoveAllCLOBData(m_hDB.get());
    ndb_AddCLOBData(m_hDB.get(), nullptr);
    Run(u"UPDATE " + m_strTable + u" SET a = ? WHERE id = 1");
    EXPECT_EQ(Query(m_hDB.get(), u"SELECT a, id FROM " + m_strTable), (Table{{u"", u"1"}}));
}

// Texts queued for a statement without markers: it runs once, succeeds, and
// the texts are dropped (a host that retried would have written the row twice).
TEST_P(NdbServer, QueuedTextsWithoutMarkersRunTheStatementOnce) {
    Run(u"CREATE TABLE " + m_strTable + u" (n INTEGER)");
    ndb_AddCLOBData(m_hDB.get(), u"unused");
    nerlo::test::AlertRecorder alerts;
    Run(u"INSERT INTO " + m_strTable + u" VALUES (1)");
    EXPECT_TRUE(alerts.m_arrAlerts.empty());
    // The queue is empty: this runs directly and has its result.
    EXPECT_EQ(Query(m_hDB.get(), u"SELECT n FROM " + m_strTable), (Table{{u"1"}}));
}

// More texts than markers: the markers take the first texts and the rest is
// not sent. Fewer texts than markers: the driver refuses to finish the
// execution (SQLParamData fails), so 0 with its text, and the texts stay queued.
TEST_P(NdbServer, MoreOrFewerTextsThanMarkers) {
    const std::u16string strType = Utf16(GetParam().pLargeTextType);
    Run(u"CREATE TABLE " + m_strTable + u" (id INTEGER, a " + strType + u", b " + strType + u")");
    ndb_SetDisplayAlert(m_hDB.get(), 0);
    for (const char16_t* pText : {u"first", u"second", u"third"}) ndb_AddCLOBData(m_hDB.get(), pText);
    // The third text has no marker and must be gone after this success. Were it still queued, the
    // SELECT below would not run directly and would give no rows.
    Run(u"INSERT INTO " + m_strTable + u" (id, a, b) VALUES (1, ?, ?)");
    EXPECT_EQ(Query(m_hDB.get(), u"SELECT id, a, b FROM " + m_strTable), (Table{{u"1", u"first", u"second"}}));

    ndb_AddCLOBData(m_hDB.get(), u"alone");
    const std::u16string strTwoMarkers = u"INSERT INTO " + m_strTable + u" (id, a, b) VALUES (2, ?, ?)";
    // Unlike a statement with a syntax error, a prepared execution that fails for want of a text
    // returns 0 and leaves the connection open. That is why "alone" can still be used below.
    EXPECT_EQ(ndb_ExecuteSQL(m_hDB.get(), strTwoMarkers.c_str()), 0);
    EXPECT_EQ(ndb_IsConnected(m_hDB.get()), 1);
    EXPECT_FALSE(Text(ndb_GetLastErrorMessage(m_hDB.get())).empty());
    // The queue now holds "alone" and then "partner", so the same statement finds two texts for
    // its two markers and puts "alone" in column a and "partner" in b.
    ndb_AddCLOBData(m_hDB.get(), u"partner");
    Run(strTwoMarkers);
    EXPECT_EQ(Query(m_hDB.get(), u"SELECT id, a, b FROM " + m_strTable + u" ORDER BY id"),
              (Table{{u"1", u"first", u"second"}, {u"2", u"alone", u"partner"}}));
}

// The queue at the export level: kept after a failed prepared execution and used
// by the next statement; dropped by a disconnect, a rejected statement and a
// connect (each shown by the next statement running directly, with a result).
TEST_P(NdbServer, QueuedTextsSurviveAFailedExecutionOnly) {
    const std::u16string strType = Utf16(GetParam().pLargeTextType);
    Run(u"CREATE TABLE " + m_strTable + u" (n INTEGER, a " + strType + u")");
    ndb_SetDisplayAlert(m_hDB.get(), 0);
    ndb_AddCLOBData(m_hDB.get(), u"not a number");
    // The statement itself is valid, but the text does not convert to the INTEGER column, so the
    // failure comes from the execution. No text is queued before the next INSERT: it succeeds with
    // the one that was left over.
    EXPECT_EQ(ndb_ExecuteSQL(m_hDB.get(), (u"INSERT INTO " + m_strTable + u" (n) VALUES (?)").c_str()), 0);
    EXPECT_EQ(ndb_IsConnected(m_hDB.get()), 1);
    Run(u"INSERT INTO " + m_strTable + u" (n, a) VALUES (1, ?)");
    EXPECT_EQ(Query(m_hDB.get(), u"SELECT n, a FROM " + m_strTable), (Table{{u"1", u"not a number"}}));

    const std::u16string strSelect = u"SELECT n FROM " + m_strTable;
    const std::function<void()> drops[] = {
        [&] { ndb_Disconnect(m_hDB.get()); },
        [&] { EXPECT_EQ(ndb_ExecuteSQL(m_hDB.get(), u"SELEC nonsense"), 0); },
        [&] { ConnectHandle(m_hDB.get()); },
    };
    // Each pass queues one text, lets one of the three actions drop it, and then runs a SELECT.
    // The row must come back each time, because a text still in the queue would send the SELECT
    // down the prepared path.
    for (const std::function<void()>& drop : drops) {
        ndb_AddCLOBData(m_hDB.get(), u"queued");
        drop();
        // The disconnect and the rejected statement leave the handle closed, so it has to be
        // connected again before the SELECT. The third action ends connected.
        if (ndb_IsConnected(m_hDB.get()) == 0) ConnectHandle(m_hDB.get());
        EXPECT_EQ(Query(m_hDB.get(), strSelect), (Table{{u"1"}}));
    }
}

TEST_P(NdbServer, RejectedStatementClosesTheConnection) {
    for (uint8_t nFlag : {1, 0}) {
        // The rejected statement of the previous pass closed the connection. Connecting before the
        // recorders are created keeps its busy switches out of the two expected below.
        ConnectHandle(m_hDB.get());
        ndb_SetDisplayAlert(m_hDB.get(), nFlag);
        nerlo::test::AlertRecorder alerts;
        nerlo::test::BusyRecorder busy;
        EXPECT_EQ(ndb_ExecuteSQL(m_hDB.get(), u"SELEC nonsense FROM nowhere"), 0);
        EXPECT_EQ(busy.m_arrSwitches, (std::vector<int>{1, 0}));
        EXPECT_EQ(ndb_IsConnected(m_hDB.get()), 0);
        const std::u16string strState = Utf16(GetParam().pSyntaxErrorState);
        const std::u16string strError = Text(ndb_GetLastErrorMessage(m_hDB.get()));
        // The message ends with the state in parentheses, for example " (42601)" on PostgreSQL and
        // " (42000)" on MariaDB.
        EXPECT_TRUE(strError.ends_with(u" (" + strState + u")")) << Utf8(strError);
        if (nFlag == 0) {
            EXPECT_TRUE(alerts.m_arrAlerts.empty());
            continue;
        }
        ASSERT_EQ(alerts.m_arrAlerts.size(), 1u);
        // An alert for a rejected statement starts directly with the state and has the warning
        // icon, while a refused login puts its own heading first and has the error icon.
        EXPECT_TRUE(alerts.m_arrAlerts[0].strText.starts_with(u"SQLSTATE : " + strState + u"\r\n진단정보 : "))
            << Utf8(alerts.m_arrAlerts[0].strText);
        EXPECT_EQ(alerts.m_arrAlerts[0].nIconType, NP_ICON_WARNING);
    }
    // Everything after that fails quietly until the host connects again.
    nerlo::test::AlertRecorder alerts;
    EXPECT_EQ(ndb_ExecuteSQL(m_hDB.get(), u"SELECT 1"), 0);
    EXPECT_EQ(ndb_GetResultRecordFetch(m_hDB.get()), 0);
    EXPECT_EQ(ndb_Commit(m_hDB.get()), 0);
    EXPECT_TRUE(alerts.m_arrAlerts.empty());
    ConnectHandle(m_hDB.get());
    EXPECT_EQ(Query(m_hDB.get(), u"SELECT 3"), (Table{{u"3"}}));
}

TEST_P(NdbServer, CommitAndRollbackAreSeenFromASecondHandle) {
    nerlo::test::UniqueHandle hOther = nerlo::test::NewHandle();
    ConnectHandle(hOther.get());
    Run(u"CREATE TABLE " + m_strTable + u" (n INTEGER)");
    // The table is created before automatic commit goes off. On PostgreSQL a CREATE TABLE belongs
    // to the transaction, so otherwise the second handle would not see the table, and the rollback
    // would remove it.
    ASSERT_EQ(ndb_SetAutoCommit(m_hDB.get(), 0), 1);
    EXPECT_EQ(ndb_GetAutoCommit(m_hDB.get()), 0);
    const std::u16string strSelect = u"SELECT n FROM " + m_strTable;

    Run(u"INSERT INTO " + m_strTable + u" VALUES (1)");
    // The second handle commits automatically, so each of its queries sees what is committed at
    // that moment. Inside one long transaction MariaDB could go on showing it the empty table even
    // after the commit below.
    EXPECT_EQ(Query(hOther.get(), strSelect), Table{});
    ASSERT_EQ(ndb_Rollback(m_hDB.get()), 1);
    Run(u"INSERT INTO " + m_strTable + u" VALUES (2)");
    ASSERT_EQ(ndb_Commit(m_hDB.get()), 1);
    EXPECT_EQ(Query(hOther.get(), strSelect), (Table{{u"2"}}));
    // With automatic commit on again, the DROP in TearDown takes effect at once and is not lost as
    // part of an open transaction.
    ASSERT_EQ(ndb_SetAutoCommit(m_hDB.get(), 1), 1);

    // Each handle has its own connection.
    ndb_Disconnect(hOther.get());
    EXPECT_EQ(ndb_IsConnected(hOther.get()), 0);
    EXPECT_EQ(ndb_IsConnected(m_hDB.get()), 1);
    EXPECT_EQ(Query(m_hDB.get(), strSelect), (Table{{u"2"}}));
}

const ServerCase kServers[] = {
    {"PostgreSQL", DbServerKind::kPostgreSQL, 5, "42601", "TEXT"},
    {"MariaDB", DbServerKind::kMariaDB, 6, "42000", "LONGTEXT"},
    {"MariaDBAsMySQL", DbServerKind::kMariaDB, 0, "42000", "LONGTEXT"},
};
// The function supplies the last part of each test's name, as in
// Servers/NdbServer.UpdateChangingNoRowSucceeds/MariaDB. Googletest wants these names unique and
// made of letters and digits, so a new row in kServers needs a pName of that form.
INSTANTIATE_TEST_SUITE_P(Servers, NdbServer, ::testing::ValuesIn(kServers),
                         [](const auto& info) { return std::string(info.param.pName); });

// A PostgreSQL server of this test's own, stopped while a handle is connected.
TEST(NdbServerGone, CallsFailCleanlyAndReconnectWorksWhenItIsBack) {
    const DbServerKind kind = DbServerKind::kPostgreSQL;
    // Halting the server breaks every connection to it, so this test starts its own and leaves the
    // shared one used by the other tests alone.
    const nerlo::test::DbServerSet servers(&kind);
    const nerlo::test::DbLogin& login = servers.Login(kind);
    nerlo::test::UniqueHandle hDB = nerlo::test::NewHandle();
    ndb_SetDisplayAlert(hDB.get(), 0);
    ASSERT_EQ(Connect(hDB.get(), 5, login, login.strUser, login.strPassword), 1);
    // The same through an interface object, to see its handles.
    CNerloBrowserDBIF db(u"direct", 0);
    db.SetDisplayAlert(0);
    ConnectValues values{5,
                         Utf16(login.strDatabase),
                         u"",
                         Utf16(login.strHost),
                         login.nPort,
                         Utf16(login.strUser),
                         SecretText(Utf16(login.strPassword))};
    ASSERT_EQ(db.Connect(values), 1);

    servers.Halt(kind);
    // A connection that died is closed like a live one: nothing of it is kept.
    EXPECT_EQ(db.ExecuteSQL(u"SELECT 1"), 0);
    // The failed statement must have freed the statement, connection and environment handles, even
    // though the server could no longer answer a disconnect.
    EXPECT_FALSE(db.ODBC().GetEnvHandle() || db.ODBC().GetDbcHandle() || db.ODBC().GetStmtHandle());
    EXPECT_EQ(ndb_ExecuteSQL(hDB.get(), u"SELECT 1"), 0);
    EXPECT_FALSE(Text(ndb_GetLastErrorMessage(hDB.get())).empty());
    EXPECT_EQ(ndb_IsConnected(hDB.get()), 0);
    EXPECT_EQ(ndb_GetResultRecordFetch(hDB.get()), 0);
    EXPECT_EQ(Text(ndb_GetFieldValue(hDB.get(), 0)), u"");
    EXPECT_EQ(ndb_Commit(hDB.get()), 0);
    // A closed handle reports 0 here, although automatic commit was on while it was connected.
    EXPECT_EQ(ndb_GetAutoCommit(hDB.get()), 0);
    EXPECT_EQ(Connect(hDB.get(), 5, login, login.strUser, login.strPassword), 0);
    EXPECT_FALSE(Text(ndb_GetLastErrorMessage(hDB.get())).empty());

    servers.Resume(kind);
    // The same handle and the same login are used again, so neither the lost connection nor the
    // failed connect in between may leave anything behind that blocks a new one.
    ASSERT_EQ(Connect(hDB.get(), 5, login, login.strUser, login.strPassword), 1)
        << Utf8(Text(ndb_GetLastErrorMessage(hDB.get())));
    ASSERT_EQ(ndb_ExecuteSQL(hDB.get(), u"SELECT 4"), 1);
    ASSERT_EQ(ndb_GetResultRecordFetch(hDB.get()), 1);
    EXPECT_EQ(Text(ndb_GetFieldValue(hDB.get(), 0)), u"4");
}

}  // namespace

namespace {

// Nothing is connected in SetUp here: a test picks its server and calls Open, or connects by
// itself when it needs another user or database.
class NdbOneServer : public ::testing::Test {
  protected:
    void Open(DbServerKind kind, int16_t nDBKind) {
        m_login = nerlo::test::SharedDbServers().Login(kind);
        ASSERT_EQ(Connect(m_hDB.get(), nDBKind, m_login, m_login.strUser, m_login.strPassword), 1);
        // The name is set after the connect has succeeded. If the ASSERT above returns early, or a
        // test does not call Open, the name stays empty and TearDown skips the DROP.
        m_strTable = Utf16(nerlo::test::UniqueTableName("o"));
    }
    void TearDown() override {
        if (!m_strTable.empty()) ndb_ExecuteSQL(m_hDB.get(), (u"DROP TABLE IF EXISTS " + m_strTable).c_str());
    }
    void Run(const std::u16string& strSQL) {
        ASSERT_EQ(ndb_ExecuteSQL(m_hDB.get(), strSQL.c_str()), 1)
            << Utf8(strSQL) << ": " << Utf8(Text(ndb_GetLastErrorMessage(m_hDB.get())));
    }
    std::vector<std::u16string> Row(const std::u16string& strSQL) {
        std::vector<std::u16string> row;
        Run(strSQL);
        // An empty vector means that there was no row or that the fetch failed. Further rows of
        // the result are not read.
        if (ndb_GetResultRecordFetch(m_hDB.get()) != 1) return row;
        for (int32_t i = 0; i < ndb_GetResultFieldCount(m_hDB.get()); ++i) {
            row.push_back(Text(ndb_GetFieldValue(m_hDB.get(), i)));
        }
        return row;
    }

    nerlo::test::UniqueHandle m_hDB = nerlo::test::NewHandle();
    nerlo::test::DbLogin m_login;
    std::u16string m_strTable;
};

// Every integer width, signed and unsigned, at both ends of its range. TINYINT
// keeps its one-character rule (the byte as a character, also for -128: 0x80).
TEST_F(NdbOneServer, MariaDBIntegersOfEveryWidthKeepTheirSign) {
    Open(DbServerKind::kMariaDB, NDB_KIND_MARIADB);
    Run(u"CREATE TABLE " + m_strTable +
        u" (tu TINYINT UNSIGNED, su SMALLINT UNSIGNED, mu MEDIUMINT UNSIGNED, iu INT UNSIGNED, bu BIGINT UNSIGNED,"
        u" ts TINYINT, ss SMALLINT, ms MEDIUMINT, si INT, bs BIGINT, k INT)");
    // The first row holds the largest unsigned and the smallest signed values, the second the
    // smallest unsigned and the largest signed ones. Read as signed, 18446744073709551615 would
    // come back as -1; read as unsigned, -32768 would come back as 32768.
    Run(u"INSERT INTO " + m_strTable +
        u" VALUES (255, 65535, 16777215, 4294967295, 18446744073709551615,"
        u" -128, -32768, -8388608, -2147483648, -9223372036854775808, 1),"
        u" (0, 0, 0, 0, 0, 127, 32767, 8388607, 2147483647, 9223372036854775807, 2)");
    const std::u16string strSelect =
        u"SELECT tu, su, mu, iu, bu, ts, ss, ms, si, bs FROM " + m_strTable + u" WHERE k = ";
    EXPECT_EQ(Row(strSelect + u"1"), (std::vector<std::u16string>{
                                         u"\u00FF", u"65535", u"16777215", u"4294967295", u"18446744073709551615",
                                         u"\u0080", u"-32768", u"-8388608", u"-2147483648", u"-9223372036854775808"}));
    // The unsigned TINYINT 0 comes back as an empty text: its byte is taken as a character, and a
    // zero character ends the string. The 127 beside it becomes U+007F by the same rule.
    EXPECT_EQ(Row(strSelect + u"2"), (std::vector<std::u16string>{u"", u"0", u"0", u"0", u"0", u"\u007F", u"32767",
                                                                  u"8388607", u"2147483647", u"9223372036854775807"}));
}

// Timestamps the PostgreSQL driver cannot convert are a failed read (empty text,
// 22008 reported) instead of today's date; those it can keep their text.
TEST_F(NdbOneServer, PostgreSQLTimestampsOutOfTheDriversRangeFailTheRead) {
    Open(DbServerKind::kPostgreSQL, NDB_KIND_POSTGRESQL);
    nerlo::test::AlertRecorder alerts;
    // Dates and times are written without leading zeros and without the fraction, so 09:03:07.5
    // becomes 9:3:7. A year BC gets a minus sign. The NULL is also an empty text, but it raises no
    // alert, which tells it from a failed read.
    EXPECT_EQ(Row(u"SELECT TIMESTAMP '2024-01-05 09:03:07.5' AS a, TIMESTAMP '9999-12-31 23:59:59' AS b,"
                  u" TIMESTAMP '0044-03-15 12:00:00 BC' AS c, CAST(NULL AS TIMESTAMP) AS d"),
              (std::vector<std::u16string>{u"2024/1/5 9:3:7", u"9999/12/31 23:59:59", u"-44/3/15 12:0:0", u""}));
    EXPECT_TRUE(alerts.m_arrAlerts.empty());
    for (const char16_t* pStored : {u"294276-01-01 00:00:00", u"10000-01-01 00:00:00", u"12000-06-07 08:09:10"}) {
        ndb_SetDisplayAlert(m_hDB.get(), 1);
        alerts.m_arrAlerts.clear();
        // A value that fails does not end the row: the column after it is still read and gives 5.
        EXPECT_EQ(Row(u"SELECT TIMESTAMP '" + std::u16string(pStored) + u"' AS t, 5 AS n"),
                  (std::vector<std::u16string>{u"", u"5"}))
            << Utf8(pStored);
        EXPECT_EQ(Text(ndb_GetLastErrorMessage(m_hDB.get())), u"Datetime field overflow (22008)");
        ASSERT_EQ(alerts.m_arrAlerts.size(), 1u);
        EXPECT_EQ(alerts.m_arrAlerts[0].strText,
                  u"SQLGetData failed\n\nSQLSTATE : 22008\r\n진단정보 : Datetime field overflow\r\n");
    }
}

// PostgreSQL timestamps at midnight, where the driver puts its stand-in for a
// value it cannot convert (today's date): in every row of a result, genuine
// midnights (today's too) keep their text, a value out of range after ordinary
// ones still fails its read, and a second read of a value is empty.
TEST_F(NdbOneServer, PostgreSQLTimestampsAtMidnightAreToldFromTheDriversStandIn) {
    Open(DbServerKind::kPostgreSQL, NDB_KIND_POSTGRESQL);
    nerlo::test::AlertRecorder alerts;
    ndb_SetDisplayAlert(m_hDB.get(), 1);
    // Today's date is selected as text in the same statement, so it comes from the server's
    // calendar and agrees with column b of the first row even if the test runs around midnight.
    Run(u"SELECT k, a, b, c, CAST(CURRENT_DATE AS TEXT) AS today FROM (VALUES"
        u" (1, TIMESTAMP '2024-01-05 09:03:07.5', CAST(CURRENT_DATE AS TIMESTAMP), CAST(NULL AS TIMESTAMP)),"
        u" (2, TIMESTAMP '10000-01-01 00:00:00', TIMESTAMP '2024-01-06 00:00:00', TIMESTAMP '0044-03-15 00:00:00 BC'),"
        u" (3, TIMESTAMP '2024-01-07 10:00:00', TIMESTAMP '2024-01-06 00:00:00.25', TIMESTAMP '-infinity'),"
        u" (4, TIMESTAMP 'infinity', TIMESTAMP '2024-01-08 23:59:59', TIMESTAMP '2024-02-29 12:00:00'))"
        u" AS v(k, a, b, c) ORDER BY k");
    std::vector<std::vector<std::u16string>> rows;
    std::u16string strToday;
    while (ndb_GetResultRecordFetch(m_hDB.get()) == 1) {
        std::vector<std::u16string> row;
        // Column 0 holds k, which serves the ordering alone, so the loop starts at 1. Each value
        // is read twice, because the first read uses it up and the second must give an empty text
        // without raising an alert.
        for (int32_t i = 1; i <= 3; ++i) {
            row.push_back(Text(ndb_GetFieldValue(m_hDB.get(), i)));
            EXPECT_EQ(Text(ndb_GetFieldValue(m_hDB.get(), i)), u"")
                << "second read of row " << rows.size() << ", " << i;
        }
        strToday = Text(ndb_GetFieldValue(m_hDB.get(), 4));
        rows.push_back(row);
    }
    // "2026-12-25" as the library writes a timestamp of that day at midnight
    ASSERT_EQ(strToday.size(), 10u);
    // Going through stoi removes leading zeros, so 2026-01-05 becomes "2026/1/5 0:0:0", the form
    // in which the timestamps are returned.
    const std::u16string strTodayText = Utf16(std::to_string(std::stoi(Utf8(strToday.substr(0, 4)))) + "/" +
                                              std::to_string(std::stoi(Utf8(strToday.substr(5, 2)))) + "/" +
                                              std::to_string(std::stoi(Utf8(strToday.substr(8, 2)))) + " 0:0:0");
    // Just one of the twelve values fails, the year 10000 in the second row. The infinite
    // timestamps come back as the ends of the range, -9999/1/1 0:0:0 and 9999/12/31 23:59:59, and
    // the empty text in the first row is the NULL.
    const std::vector<std::vector<std::u16string>> expected = {
        {u"2024/1/5 9:3:7", strTodayText, u""},
        {u"", u"2024/1/6 0:0:0", u"-44/3/15 0:0:0"},
        {u"2024/1/7 10:0:0", u"2024/1/6 0:0:0", u"-9999/1/1 0:0:0"},
        {u"9999/12/31 23:59:59", u"2024/1/8 23:59:59", u"2024/2/29 12:0:0"},
    };
    EXPECT_EQ(rows, expected);
    // One alert in all shows that neither the NULL, nor the genuine midnights, nor any of the
    // second reads was taken for a failed conversion.
    ASSERT_EQ(alerts.m_arrAlerts.size(), 1u);
    EXPECT_EQ(alerts.m_arrAlerts[0].strText,
              u"SQLGetData failed\n\nSQLSTATE : 22008\r\n진단정보 : Datetime field overflow\r\n");
    EXPECT_EQ(Text(ndb_GetLastErrorMessage(m_hDB.get())), u"Datetime field overflow (22008)");
}

// User and database names that need quoting reach the PostgreSQL server exactly
// (through the driver's pqopt attribute), and the database name is remembered.
TEST_F(NdbOneServer, PostgreSQLNamesThatNeedQuotingReachTheServer) {
    const nerlo::test::DbLogin& login = nerlo::test::SharedDbServers().Login(DbServerKind::kPostgreSQL);
    // Open is not used because it would log in with the ordinary user and database. The table name
    // therefore stays empty, and TearDown has nothing to drop.
    ASSERT_EQ(ndb_Connect(m_hDB.get(), NDB_KIND_POSTGRESQL, Utf16(nerlo::test::kOddPostgreSQLDatabase).c_str(), u"",
                          Utf16(login.strHost).c_str(), login.nPort, Utf16(nerlo::test::kOddPostgreSQLUser).c_str(),
                          Utf16(login.strQuotePassword).c_str()),
              1)
        << Utf8(Text(ndb_GetLastErrorMessage(m_hDB.get())));
    // A mark after each name keeps its trailing space from the trimming of values.
    EXPECT_EQ(Row(u"SELECT current_user || '|' AS u, current_database() || '|' AS d"),
              (std::vector<std::u16string>{Utf16(nerlo::test::kOddPostgreSQLUser) + u"|",
                                           Utf16(nerlo::test::kOddPostgreSQLDatabase) + u"|"}));
}

}  // namespace
