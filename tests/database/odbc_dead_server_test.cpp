// COmrikODBC when the server goes away under a live connection: clean failures
// with error texts, no crash, and a new connection once the server is back.
// Uses servers of its own, since it stops them.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "database/odbc/odbc_connection.h"
#include "tests/database/db_servers.h"
#include "tests/database/odbc_test_drivers.h"
#include "tests/database/odbc_test_support.h"

namespace {

using namespace nerlo;

using nerlo::test::DbServerKind;
using nerlo::test::FieldValue;
using nerlo::test::Utf8;

const auto* const g_drivers = ::testing::AddGlobalTestEnvironment(new nerlo::test::StandardDriverEnvironment);

class DeadServer : public ::testing::TestWithParam<DbServerKind> {
  protected:
    // Only the server under test, started for this test alone.
    DeadServer() : m_servers(&GetParam()) {}

    std::u16string ConnectionString() const {
        const nerlo::test::DbLogin& login = m_servers.Login(GetParam());
        return nerlo::test::OdbcConnectionString(GetParam(), login, login.strUser, login.strPassword);
    }

    const nerlo::test::DbServerSet m_servers;
};

TEST_P(DeadServer, FailsCleanlyAndReconnectsWhenBack) {
    COmrikODBC odbc{nullptr};
    ASSERT_EQ(odbc.Connect(ConnectionString(), u""), 1) << Utf8(odbc.GetLastError());
    ASSERT_EQ(odbc.ExecuteDirect(u"CREATE TABLE kept (n INTEGER)"), 1);
    ASSERT_EQ(odbc.ExecuteDirect(u"INSERT INTO kept VALUES (5)"), 1);
    ASSERT_EQ(odbc.ExecuteDirect(u"SELECT n FROM kept"), 1);

    m_servers.Halt(GetParam());
    nerlo::test::AlertRecorder alerts;
    odbc.SetDisplayAlert(0);
    bool bRaised = false;
    try {
        odbc.ExecuteDirect(u"SELECT n FROM kept");
    } catch (const CDBException& error) {
        bRaised = true;
        EXPECT_TRUE(error.ErrorText().starts_with(u"SQLSTATE : ")) << Utf8(error.ErrorText());
    }
    EXPECT_TRUE(bRaised);
    EXPECT_FALSE(odbc.GetLastError().empty());
    EXPECT_EQ(odbc.IsConnected(), 0);
    EXPECT_EQ(odbc.CommitSQL(), 0);
    EXPECT_EQ(odbc.GetAutoCommit(), 0);
    EXPECT_NE(odbc.RecordFetch(), SQL_SUCCESS);
    EXPECT_EQ(FieldValue(odbc, 0), u"");
    EXPECT_TRUE(alerts.m_arrAlerts.empty());
    odbc.Disconnect();

    // Refused while the server is down, connected again once it is back.
    EXPECT_THROW(odbc.Connect(ConnectionString(), u""), CDBException);
    EXPECT_FALSE(odbc.GetLastError().empty());
    m_servers.Resume(GetParam());
    ASSERT_EQ(odbc.Connect(ConnectionString(), u""), 1) << Utf8(odbc.GetLastError());
    ASSERT_EQ(odbc.ExecuteDirect(u"SELECT n FROM kept"), 1);
    ASSERT_EQ(odbc.RecordFetch(), SQL_SUCCESS);
    EXPECT_EQ(FieldValue(odbc, 0), u"5");
}

int64_t CountRows(COmrikODBC& odbc, const std::u16string& strTable) {
    if (odbc.ExecuteDirect(u"SELECT COUNT(*) FROM " + strTable) != 1 || odbc.RecordFetch() != SQL_SUCCESS) return -1;
    return std::stoll(Utf8(FieldValue(odbc, 0)));
}

// The server dies with SIGKILL in an open transaction: the commit fails and says
// why, and after a restart the committed row is there and the uncommitted ones are not.
TEST_P(DeadServer, KilledInATransactionLosesOnlyWhatWasNotCommitted) {
    COmrikODBC odbc{nullptr};
    odbc.SetDisplayAlert(0);
    ASSERT_EQ(odbc.Connect(ConnectionString(), u""), 1) << Utf8(odbc.GetLastError());
    ASSERT_EQ(odbc.ExecuteDirect(u"CREATE TABLE tx_kept (n INTEGER)"), 1);
    ASSERT_EQ(odbc.SetAutoCommit(0), 1);
    ASSERT_EQ(odbc.ExecuteDirect(u"INSERT INTO tx_kept VALUES (1)"), 1);
    ASSERT_EQ(odbc.CommitSQL(), 1);
    for (int n = 2; n <= 4; ++n) ASSERT_EQ(odbc.ExecuteDirect(u"INSERT INTO tx_kept VALUES (2)"), 1);

    m_servers.Kill(GetParam());
    odbc.SetLastError(u"");
    EXPECT_EQ(odbc.CommitSQL(), 0);
    EXPECT_NE(Utf8(odbc.GetLastError()), "");
    EXPECT_EQ(odbc.IsConnected(), 0);
    odbc.SetLastError(u"");
    EXPECT_EQ(odbc.RollbackSQL(), 0);
    EXPECT_NE(Utf8(odbc.GetLastError()), "");

    m_servers.Resume(GetParam());
    ASSERT_EQ(odbc.Connect(ConnectionString(), u""), 1) << Utf8(odbc.GetLastError());
    EXPECT_EQ(CountRows(odbc, u"tx_kept"), 1);
}

// psqlODBC told to fetch in pieces (UseDeclareFetch): a result read to its end
// leaves the last error empty, one cut by the server's death mid-fetch ends with
// a failed fetch and the driver's text. (MariaDB Connector/ODBC streams a result
// only from 3.1.17 on; the one here holds it whole, so the cut cannot happen there.)
TEST(PiecewiseFetch, AResultCutByAKilledServerEndsWithAnErrorNotTheEndOfRows) {
    const DbServerKind kind = DbServerKind::kPostgreSQL;
    const nerlo::test::DbServerSet servers(&kind);
    const nerlo::test::DbLogin& login = servers.Login(kind);
    const std::u16string strConnect = nerlo::test::OdbcConnectionString(kind, login, login.strUser, login.strPassword) +
                                      u"UseDeclareFetch=1;Fetch=100;";
    COmrikODBC odbc{nullptr};
    odbc.SetDisplayAlert(0);
    ASSERT_EQ(odbc.Connect(strConnect, u""), 1) << Utf8(odbc.GetLastError());
    ASSERT_EQ(odbc.ExecuteDirect(u"CREATE TABLE many AS SELECT g AS n FROM generate_series(1, 100000) AS g"), 1);
    constexpr int64_t kRows = 100000;

    auto readToTheEnd = [&](int64_t nKillAfter) {
        int64_t nRows = 0;
        SQLRETURN nRetCode = SQL_SUCCESS;
        while ((nRetCode = odbc.RecordFetch()) == SQL_SUCCESS) {
            if (++nRows == nKillAfter) servers.Kill(kind);
        }
        return std::pair(nRows, nRetCode);
    };
    odbc.SetLastError(u"earlier");
    ASSERT_EQ(odbc.ExecuteDirect(u"SELECT n FROM many"), 1);
    EXPECT_EQ(readToTheEnd(-1), std::pair(kRows, SQLRETURN{SQL_NO_DATA}));
    EXPECT_EQ(Utf8(odbc.GetLastError()), "");

    ASSERT_EQ(odbc.ExecuteDirect(u"SELECT n FROM many"), 1);
    const auto [nRows, nRetCode] = readToTheEnd(1000);
    EXPECT_LT(nRows, kRows);
    EXPECT_EQ(nRetCode, SQL_ERROR);
    EXPECT_NE(Utf8(odbc.GetLastError()), "");
    EXPECT_EQ(odbc.IsConnected(), 0);
}

INSTANTIATE_TEST_SUITE_P(Servers, DeadServer, ::testing::Values(DbServerKind::kPostgreSQL, DbServerKind::kMariaDB),
                         [](const auto& info) { return nerlo::test::DbServerKindName(info.param); });

}  // namespace
