// COmrikODBC on the paths no real driver here takes, through the tests' driver
// stub (odbc_stub_driver.cpp): values whose length the driver cannot tell, reads
// that fail or warn, a driver without a database name.
#include <gtest/gtest.h>
#include <langinfo.h>
#include <locale.h>

#include <string>
#include <vector>

#include "database/odbc/odbc_connection.h"
#include "nerlo/platform.h"
#include "tests/database/odbc_test_drivers.h"
#include "tests/database/odbc_test_support.h"

namespace {

using namespace nerlo;

using nerlo::test::FieldValue;
using nerlo::test::Utf8;

class StubDriver : public ::testing::Environment {
  public:
    void SetUp() override { nerlo::test::UsePrivateDriverList({{"Nerlo Stub", NERLO_ODBC_STUB_PATH}}); }
};
const auto* const g_drivers = ::testing::AddGlobalTestEnvironment(new StubDriver);

// The bytes the stub hands over for a value of n bytes.
std::u16string Pattern(size_t nBytes) {
    std::u16string strValue(nBytes, u'a');
    for (size_t i = 0; i < nBytes; ++i) strValue[i] = static_cast<char16_t>(u'a' + i % 26);
    return strValue;
}

class StubOdbc : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(m_odbc.Connect(u"DRIVER={Nerlo Stub};", u"given"), 1) << Utf8(m_odbc.GetLastError());
    }

    // The value of the one-row result of strSQL.
    std::u16string Value(const std::u16string& strSQL) {
        if (m_odbc.ExecuteDirect(strSQL) != 1 || m_odbc.RecordFetch() != SQL_SUCCESS) return u"(no row)";
        return FieldValue(m_odbc, 0);
    }

    COmrikODBC m_odbc{nullptr};
};

TEST_F(StubOdbc, EmptyDatabaseNameLeavesTheGivenOne) {
    EXPECT_EQ(m_odbc.GetConnectInfo().m_strDBMSName, u"NerloStub");
    EXPECT_EQ(m_odbc.GetConnectInfo().m_nDBKind, kDBKindUnknown);
    EXPECT_EQ(m_odbc.GetConnectInfo().m_strDatabaseName, u"given");
}

// Character and binary values that the driver hands over with SQL_NO_TOTAL are
// collected in pieces and decoded as text, whatever their length.
TEST_F(StubOdbc, ValuesOfUnknownLengthAreCollectedInPieces) {
    nerlo::test::AlertRecorder alerts;
    for (const char16_t* pKind : {u"TEXT", u"BINARY"}) {
        for (size_t nBytes : {100u, 255u, 256u, 257u, 10240u, 10495u, 10496u, 25000u}) {
            const std::u16string strSQL =
                u"LONG " + std::u16string(pKind) + u" " + nerlo::test::Utf16(std::to_string(nBytes));
            EXPECT_TRUE(Value(strSQL) == Pattern(nBytes)) << Utf8(strSQL);
        }
    }
    EXPECT_TRUE(alerts.m_arrAlerts.empty());
}

// A driver that claims far more bytes than it has (2^40) is not taken at its
// word: the value is collected in pieces, the text whole, a binary one as
// "BINARY", without a buffer of the claimed size.
TEST_F(StubOdbc, AnOverstatedLengthIsReadInPieces) {
    nerlo::test::AlertRecorder alerts;
    for (size_t nBytes : {1000u, 25000u}) {
        const std::u16string strBytes = nerlo::test::Utf16(std::to_string(nBytes));
        EXPECT_TRUE(Value(u"HUGE TEXT " + strBytes) == Pattern(nBytes)) << nBytes;
        EXPECT_EQ(Utf8(Value(u"HUGE BINARY " + strBytes)), "BINARY") << nBytes;
    }
    EXPECT_TRUE(alerts.m_arrAlerts.empty());
}

// A read that fails gives empty text and reports nothing: it tells no value,
// as for a row that is not there.
TEST_F(StubOdbc, FailedReadGivesEmptyTextQuietly) {
    nerlo::test::AlertRecorder alerts;
    ASSERT_EQ(m_odbc.ExecuteDirect(u"FAIL READ"), 1);
    ASSERT_EQ(m_odbc.RecordFetch(), SQL_SUCCESS);
    m_odbc.SetLastError(u"kept");
    EXPECT_EQ(FieldValue(m_odbc, 0), u"");
    EXPECT_EQ(m_odbc.GetLastError(), u"kept");
    EXPECT_TRUE(alerts.m_arrAlerts.empty());
}

struct AlertUnderLocale {
    std::u16string strText;
    std::string strCodeset;  // of the thread's locale while the host's handler ran
};

void RecordWithCodeset(const NP_WCHAR* pText, const NP_WCHAR*, uint32_t, void* pContext) {
    static_cast<std::vector<AlertUnderLocale>*>(pContext)->push_back({pText, nl_langinfo(CODESET)});
}

// A read that warns, and the second read of a value that fails, are reported:
// empty text, the driver's text as the last error, an alert. The host's alert
// handler runs under the thread's own locale, although the read itself runs
// under a UTF-8 one.
TEST_F(StubOdbc, ReportedReadsAlertUnderTheHostsLocale) {
    const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    ASSERT_NE(cLocale, nullptr);
    const locale_t previous = uselocale(cLocale);
    std::vector<AlertUnderLocale> alerts;
    np_SetAlertHandler(RecordWithCodeset, &alerts);

    struct Case {
        const char16_t* pSQL;
        const char16_t* pError;
        const char16_t* pState;
    };
    const Case cases[] = {
        {u"WARN READ", u"stub: read with a warning", u"01000"},
        {u"CUT READ", u"stub: the rest cannot be read", u"HY000"},
    };
    for (const Case& c : cases) {
        alerts.clear();
        EXPECT_EQ(Value(c.pSQL), u"") << Utf8(c.pSQL);
        EXPECT_EQ(m_odbc.GetLastError(), std::u16string(c.pError) + u" (" + c.pState + u")");
        ASSERT_EQ(alerts.size(), 1u) << Utf8(c.pSQL);
        EXPECT_EQ(alerts[0].strText, u"SQLGetData failed\n\nSQLSTATE : " + std::u16string(c.pState) +
                                         u"\r\n진단정보 : " + c.pError + u"\r\n");
        EXPECT_EQ(alerts[0].strCodeset, nl_langinfo(CODESET)) << Utf8(c.pSQL);
        EXPECT_STRNE(nl_langinfo(CODESET), "UTF-8");
    }

    np_SetAlertHandler(nullptr, nullptr);
    uselocale(previous);
    freelocale(cLocale);
}

}  // namespace
