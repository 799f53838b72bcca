// COmrikODBC when the server goes away under a live connection: clean failures
// with error texts, no crash, and a new connection once the server is back.
// Uses servers of its own, since it stops them.
#include <gtest/gtest.h>

#include <string>

#include "database/odbc/odbc_connection.h"
#include "tests/database/db_servers.h"
#include "tests/database/odbc_test_drivers.h"
#include "tests/database/odbc_test_support.h"

namespace {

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

INSTANTIATE_TEST_SUITE_P(Servers, DeadServer, ::testing::Values(DbServerKind::kPostgreSQL, DbServerKind::kMariaDB),
                         [](const auto& info) { return nerlo::test::DbServerKindName(info.param); });

}  // namespace
