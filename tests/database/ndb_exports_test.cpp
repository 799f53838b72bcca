// The ndb_ export table without a database server: result conventions of null
// and fresh handles, driver discovery failures, the Access file checks and the
// instance log settings. Alerts and the busy cursor are captured through the
// platform's hooks.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/support/system.h"
#include "tests/database/log_clock.h"
#include "tests/database/ndb_test_support.h"
#include "tests/database/odbc_test_support.h"

namespace {

namespace fs = std::filesystem;
using nerlo::test::Text;
using nerlo::test::Utf8;

// Calls the ndb_ functions as a host would and compares return values and last error texts with
// the alerts and busy switches that recorders collect while they are in scope. A global
// environment installs the driver list first; after that the tests work on handles they create
// themselves. Failures are provoked locally, by a kind without a driver, a missing or fake MDB
// file, or a listener that never answers. Fixtures keep their files under folders named after the
// process id and remove them again.
constexpr char16_t kNoDriverText[] =
    u"해당 데이터베이스의 ODBC드라이버를 찾을 수 없습니다. ODBC드라이버 설치후 다시 연결하여 주십시요.";
constexpr char16_t kNoMdbPathText[] = u"연결하려는 MDB파일 경로를 알 수 없습니다.";
constexpr char16_t kNoMdbFileText[] = u"연결하려는 MDB파일이 존재하지 않습니다.";

// unixODBC 2.3.11 loses a few bytes in SQLDriverConnectW for every connection
// string naming both DSN and DRIVER, as the Access template does; a plain C
// program shows the same. The library's own handles are checked for leaks by
// the server and SQLite test programs, which have no suppression.
extern "C" const char* __lsan_default_suppressions() {  // NOLINT(bugprone-reserved-identifier): the sanitizer's name
    // This hides any leak whose allocation stack passes through that library, not only the one in
    // connecting.
    return "leak:libodbc.so.2\n";
}

// The driver manager reads its list once per process, so the private list has to be in place
// before the first test connects.
class PrivateDrivers : public ::testing::Environment {
  public:
    void SetUp() override { nerlo::test::UsePrivateDriverList(nerlo::test::ExportTestDrivers()); }
};
// The call runs during static initialisation, ahead of the tests; the constant exists only to make
// it happen. GoogleTest takes ownership of the environment and deletes it.
const auto* const g_drivers = ::testing::AddGlobalTestEnvironment(new PrivateDrivers);

// Fixed login for connects that are expected to fail. The InstanceLog tests search the log for
// this password, so change the two together.
uint8_t Connect(NDB_HANDLE hDB, int16_t nDBKind, const char16_t* pDatabase) {
    return ndb_Connect(hDB, nDBKind, pDatabase, u"", u"127.0.0.1", 1, u"user", u"secret");
}

TEST(NdbExports, NullHandleGivesTheNullResults) {
    EXPECT_EQ(ndb_Destroy(nullptr), -9);
    EXPECT_EQ(ndb_GetResultRecordFetch(nullptr), -1);
    // A null handle gives -1 here, while a handle without a connection gives 0. A fetch loop
    // therefore has to compare with 1: testing for nonzero would never end on a null handle.
    EXPECT_EQ(static_cast<uint16_t>(ndb_GetResultRecordFetch(nullptr)), 0xFFFFu);
    EXPECT_EQ(ndb_Connect(nullptr, 5, u"d", u"", u"s", 1, u"u", u"p"), 0);
    EXPECT_EQ(ndb_ExecuteSQL(nullptr, u"SELECT 1"), 0);
    EXPECT_EQ(ndb_GetResultFieldCount(nullptr), 0);
    EXPECT_EQ(ndb_GetResultRecordCount(nullptr), 0);
    EXPECT_EQ(ndb_GetFieldValue(nullptr, 0), nullptr);
    EXPECT_EQ(ndb_GetResultFieldName(nullptr, 0), nullptr);
    EXPECT_EQ(ndb_GetLastErrorMessage(nullptr), nullptr);
    EXPECT_EQ(ndb_IsConnected(nullptr), 0);
    EXPECT_EQ(ndb_Commit(nullptr), 0);
    EXPECT_EQ(ndb_Rollback(nullptr), 0);
    EXPECT_EQ(ndb_SetAutoCommit(nullptr, 1), 0);
    EXPECT_EQ(ndb_GetAutoCommit(nullptr), 0);
    EXPECT_EQ(ndb_GetDisplayAlert(nullptr), 0);
    // These return nothing to compare; the check is that they come back at all.
    ndb_Disconnect(nullptr);
    ndb_SetLogPath(nullptr, u"/tmp");
    ndb_AddCLOBData(nullptr, u"x");
    ndb_RemoveAllCLOBData(nullptr);
    ndb_SetDisplayAlert(nullptr, 1);
}

TEST(NdbExports, FreshHandleIsDisconnectedWithAlertsOn) {
    nerlo::test::AlertRecorder alerts;
    nerlo::test::BusyRecorder busy;
    nerlo::test::UniqueHandle hDB = nerlo::test::NewHandle(nullptr);
    ASSERT_NE(hDB, nullptr);
    EXPECT_EQ(ndb_GetDisplayAlert(hDB.get()), 1);
    EXPECT_EQ(ndb_IsConnected(hDB.get()), 0);
    EXPECT_EQ(Text(ndb_GetLastErrorMessage(hDB.get())), u"");
    EXPECT_EQ(ndb_GetResultFieldCount(hDB.get()), 0);
    EXPECT_EQ(ndb_GetResultRecordCount(hDB.get()), 0);
    for (int32_t nIndex : {-1, 0, 1, INT32_MIN}) {
        EXPECT_EQ(Text(ndb_GetFieldValue(hDB.get(), nIndex)), u"") << nIndex;
        EXPECT_EQ(Text(ndb_GetResultFieldName(hDB.get(), nIndex)), u"") << nIndex;
    }
    // Empty and absent statements reach no driver and show no busy cursor; an empty one says so.
    EXPECT_EQ(ndb_ExecuteSQL(hDB.get(), nullptr), 0);
    EXPECT_EQ(ndb_ExecuteSQL(hDB.get(), u""), 0);
    EXPECT_EQ(Text(ndb_GetLastErrorMessage(hDB.get())), u"the statement is empty (42000)");
    EXPECT_TRUE(busy.m_arrSwitches.empty());
    // Every call that fails says why.
    const std::pair<const char*, std::function<int()>> calls[] = {
        {"ndb_Commit", [&] { return ndb_Commit(hDB.get()); }},
        {"ndb_Rollback", [&] { return ndb_Rollback(hDB.get()); }},
        {"ndb_SetAutoCommit", [&] { return ndb_SetAutoCommit(hDB.get(), 0); }},
        {"ndb_GetAutoCommit", [&] { return ndb_GetAutoCommit(hDB.get()); }},
        {"ndb_GetResultRecordFetch", [&] { return ndb_GetResultRecordFetch(hDB.get()); }},
        {"ndb_ExecuteSQL", [&] { return ndb_ExecuteSQL(hDB.get(), u"SELECT 1"); }},
    };
    // The texts matter because 0 alone is ambiguous: from ndb_GetAutoCommit it can also mean that
    // auto-commit is off.
    for (const auto& [pName, call] : calls) {
        EXPECT_EQ(call(), 0) << pName;
        EXPECT_EQ(Text(ndb_GetLastErrorMessage(hDB.get())), u"not connected (08003)") << pName;
    }

    EXPECT_EQ(ndb_IsConnected(hDB.get()), 0);
    ndb_Disconnect(hDB.get());
    // A second disconnect on the same handle must be as harmless as the first.
    ndb_Disconnect(hDB.get());
    // Alerts were on throughout, so this shows that calls failing for want of a connection stay
    // silent and leave only the last error.
    EXPECT_TRUE(alerts.m_arrAlerts.empty());
}

TEST(NdbExports, DisplayAlertFlagIsStoredAsGiven) {
    nerlo::test::UniqueHandle hDB = nerlo::test::NewHandle();
    // Any nonzero flag reads back as 1, so 2 and 255 both give 1. The second 0 checks that the
    // flag can be cleared after it was set.
    for (uint8_t nFlag : {0, 2, 255, 0, 1}) {
        ndb_SetDisplayAlert(hDB.get(), nFlag);
        // The braces turn the byte into an int; streamed as it is, it would print as a character.
        EXPECT_EQ(ndb_GetDisplayAlert(hDB.get()), nFlag != 0 ? 1 : 0) << int{nFlag};
    }
}

TEST(NdbExports, KindWithoutInstalledDriverAlertsAlways) {
    nerlo::test::UniqueHandle hDB = nerlo::test::NewHandle();
    for (uint8_t nFlag : {1, 0}) {
        ndb_SetDisplayAlert(hDB.get(), nFlag);
        // The display flag has no say here: the alert must come with 0 as well as with 1. The
        // recorders are made anew for each kind, so the count of one belongs to a single call.
        for (int16_t nKind : {1, 2, 3, 4, 8, -1, 32767}) {
            nerlo::test::AlertRecorder alerts;
            nerlo::test::BusyRecorder busy;
            EXPECT_EQ(Connect(hDB.get(), nKind, u"db"), 0) << nKind;
            ASSERT_EQ(alerts.m_arrAlerts.size(), 1u) << nKind;
            EXPECT_EQ(alerts.m_arrAlerts[0].strText, kNoDriverText);
            EXPECT_EQ(alerts.m_arrAlerts[0].strCaption, u"NerloDatabase");
            EXPECT_EQ(alerts.m_arrAlerts[0].nIconType, NP_ICON_ERROR);
            // The driver lookup fails before the cursor is switched, so no 1, 0 pair is recorded.
            EXPECT_TRUE(busy.m_arrSwitches.empty());
        }
    }
}

// Gives each test a handle and a folder holding only sales.mdb, whose content is no database. The
// folder is cleared first as well, in case an earlier process with the same id left one behind.
class AccessFile : public ::testing::Test {
  protected:
    void SetUp() override {
        m_folder = fs::temp_directory_path() / ("nerlo_mdb_" + std::to_string(getpid()));
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        std::ofstream(m_folder / "sales.mdb") << "not really a database";
    }
    void TearDown() override { fs::remove_all(m_folder); }

    // Alerts of a kind-7 connect to strPath.
    std::vector<std::u16string> ConnectAlerts(const std::string& strPath, std::vector<int>* pBusy = nullptr) {
        // The recorders cover just this one connect, so the alert texts are copied out before they
        // go.
        nerlo::test::AlertRecorder alerts;
        nerlo::test::BusyRecorder busy;
        Connect(m_hDB.get(), 7, nerlo::test::Utf16(strPath).c_str());
        if (pBusy) *pBusy = busy.m_arrSwitches;
        std::vector<std::u16string> texts;
        for (const nerlo::test::CapturedAlert& alert : alerts.m_arrAlerts) texts.push_back(alert.strText);
        return texts;
    }

    fs::path m_folder;
    nerlo::test::UniqueHandle m_hDB = nerlo::test::NewHandle();
};

TEST_F(AccessFile, MissingPathOrFileIsReportedBeforeConnecting) {
    const std::string strFolder = m_folder.string();
    struct Case {
        std::string strPath;
        const char16_t* pAlert;
    };
    // None of these finds sales.mdb: the patterns ask for another extension, and in the last one
    // the ? matches the s but .mdbx has a letter too many. An empty path gets a text of its own.
    const Case cases[] = {
        {"", kNoMdbPathText},
        {strFolder + "/missing.mdb", kNoMdbFileText},
        {strFolder + "/*.accdb", kNoMdbFileText},
        {strFolder + "/nowhere/sales.mdb", kNoMdbFileText},
        {strFolder + "/sale?.mdbx", kNoMdbFileText},
    };
    for (uint8_t nFlag : {1, 0}) {
        ndb_SetDisplayAlert(m_hDB.get(), nFlag);
        for (const Case& c : cases) {
            std::vector<int> busy;
            EXPECT_EQ(ConnectAlerts(c.strPath, &busy), std::vector<std::u16string>{c.pAlert}) << c.strPath;
            // An untouched cursor shows that the path check comes before the connection attempt.
            EXPECT_TRUE(busy.empty()) << c.strPath;
            EXPECT_EQ(ndb_IsConnected(m_hDB.get()), 0);
        }
    }
}

TEST_F(AccessFile, ExistingFileFoundWithOrWithoutWildcardsReachesTheDriver) {
    const std::string strFolder = m_folder.string();
    // The folder's only file fits both patterns: in s?les.* the ? stands for the a and the * for
    // mdb.
    for (const std::string& strPath : {strFolder + "/sales.mdb", strFolder + "/*.mdb", strFolder + "/s?les.*"}) {
        std::vector<int> busy;
        const std::vector<std::u16string> alerts = ConnectAlerts(strPath, &busy);
        // Only the file's existence is checked beforehand, so the fake database gets through and
        // the one alert comes from the failed open.
        ASSERT_EQ(alerts.size(), 1u) << strPath;
        EXPECT_TRUE(alerts[0].starts_with(u"데이터베이스 Open Error : SQLSTATE : 01000\r\n")) << Utf8(alerts[0]);
        // On, then off again, although the connect failed.
        EXPECT_EQ(busy, (std::vector<int>{1, 0})) << strPath;
        EXPECT_FALSE(Text(ndb_GetLastErrorMessage(m_hDB.get())).empty());
    }
}

TEST(NdbExportsInput, OversizedValuesAndUnpairedSurrogatesFailCleanly) {
    nerlo::test::UniqueHandle hDB = nerlo::test::NewHandle();
    ndb_SetDisplayAlert(hDB.get(), 0);
    // 100000 characters are more than a signed 16-bit length, at most 32767, can express.
    const std::u16string strHuge(100000, u'x');
    // A high surrogate followed by a semicolon and a low one at the end: neither has a partner, so
    // the text is not valid UTF-16.
    const std::u16string strBroken{u'a', char16_t{0xD800}, u';', char16_t{0xDC00}};
    for (const std::u16string* pValue : {&strHuge, &strBroken}) {
        nerlo::test::AlertRecorder alerts;
        EXPECT_EQ(ndb_Connect(hDB.get(), 5, pValue->c_str(), pValue->c_str(), u"127.0.0.1", 1, pValue->c_str(),
                              pValue->c_str()),
                  0);
        EXPECT_EQ(ndb_IsConnected(hDB.get()), 0);
        EXPECT_TRUE(alerts.m_arrAlerts.empty());  // alerts are off: only the last error tells
        EXPECT_EQ(ndb_Connect(hDB.get(), 7, pValue->c_str(), u"", u"", 0, u"", u""), 0);
        // The same recorder has been listening since the server connect, so a size of one also
        // proves that connect silent. The missing-file alert appears although alerts are off.
        ASSERT_EQ(alerts.m_arrAlerts.size(), 1u);
        EXPECT_EQ(alerts.m_arrAlerts[0].strText, kNoMdbFileText);
    }
}

// Pins the 15th, on which the expected file name ending in 05 and the expected time stamp depend.
// The folder is removed but not created, because the tests check that it appears only once logging
// has been switched on.
class InstanceLog : public ::testing::Test {
  protected:
    void SetUp() override {
        m_folder = fs::temp_directory_path() / ("nerlo_instance_log_" + std::to_string(getpid()));
        fs::remove_all(m_folder);
        nerlo::test::PinLocalTime(15);
    }
    void TearDown() override { fs::remove_all(m_folder); }

    // Lines the handle writes while trying to connect kind 7 (its wrapper logs).
    void WriteSomething() {
        nerlo::test::AlertRecorder alerts;
        // The file lies beside the folder, not in it, so writing it does not create the folder. It
        // has to exist, or the connect would stop at the file check before the wrapper logs
        // anything.
        std::ofstream(m_folder.string() + ".mdb") << "x";
        Connect(m_hDB.get(), 7, nerlo::test::Utf16(m_folder.string() + ".mdb").c_str());
        ndb_Disconnect(m_hDB.get());
        fs::remove(m_folder.string() + ".mdb");
    }

    nerlo::test::LocalTimeGuard m_clock;
    fs::path m_folder;
    nerlo::test::UniqueHandle m_hDB = nerlo::test::NewHandle();
};

TEST_F(InstanceLog, WritesOnlyWhileAFolderIsSet) {
    WriteSomething();  // before any folder: nothing anywhere below it
    EXPECT_FALSE(fs::exists(m_folder));

    const std::string strFile = (m_folder / "a" / "b" / "OmrikDBInterface05.log").string();
    // Neither a nor b exists yet, so the log can only be found if the missing levels are created.
    ndb_SetLogPath(m_hDB.get(), nerlo::test::Utf16((m_folder / "a" / "b").string()).c_str());
    WriteSomething();
    const std::string strLog = nerlo::test::ReadFileBytes(strFile);
    EXPECT_TRUE(strLog.starts_with("2026-03-15 14:07:09 COmrikODBC::Connect> SQLAllocHandle\r\n")) << strLog;
    // The password handed over by the Connect helper must not show up, nor the keyword that would
    // precede it.
    EXPECT_EQ(strLog.find("secret"), std::string::npos);
    EXPECT_EQ(strLog.find("PWD"), std::string::npos);

    ndb_SetLogPath(m_hDB.get(), u"");
    WriteSomething();
    // An empty path switches logging off, as a null one does below: the file stays byte for byte
    // the same after another connect.
    EXPECT_EQ(nerlo::test::ReadFileBytes(strFile), strLog);
    ndb_SetLogPath(m_hDB.get(), nullptr);
    WriteSomething();
    EXPECT_EQ(nerlo::test::ReadFileBytes(strFile), strLog);
}

TEST_F(InstanceLog, RelativeFolderLiesBelowTheProgramFolder) {
    const std::string strName = "nerlo_rel_log_" + std::to_string(getpid());
    const fs::path folder = fs::path(nerlo::ExecutableDir()) / strName;
    // This folder lies outside m_folder, so TearDown does not reach it and the test clears it
    // before and after.
    fs::remove_all(folder);
    ndb_SetLogPath(m_hDB.get(), nerlo::test::Utf16(strName + "/").c_str());
    WriteSomething();
    EXPECT_TRUE(fs::exists(folder / "OmrikDBInterface05.log"));
    fs::remove_all(folder);
}

TEST_F(InstanceLog, EachHandleKeepsItsOwnFolder) {
    nerlo::test::UniqueHandle hOther = nerlo::test::NewHandle();
    ndb_SetLogPath(m_hDB.get(), nerlo::test::Utf16((m_folder / "one").string()).c_str());
    ndb_SetLogPath(hOther.get(), nerlo::test::Utf16((m_folder / "two").string()).c_str());
    // Only m_hDB writes, and its folder was set first. Were the setting shared, the later call for
    // hOther would have sent the lines to "two".
    WriteSomething();
    EXPECT_TRUE(fs::exists(m_folder / "one" / "OmrikDBInterface05.log"));
    EXPECT_FALSE(fs::exists(m_folder / "two"));
}

}  // namespace

namespace {

// A loopback port whose connections the kernel completes but that nobody ever
// answers, as a stopped server does.
class SilentListener {
  public:
    // Binding to port 0 lets the kernel pick a free port, which getsockname then reads back.
    // Nothing calls accept, so clients connect, wait in the backlog of 8 and never receive a byte.
    SilentListener() : m_nSocket(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t nLength = sizeof address;
        if (bind(m_nSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(m_nSocket, 8) != 0 ||
            getsockname(m_nSocket, reinterpret_cast<sockaddr*>(&address), &nLength) != 0) {
            // ASSERT macros return from the function and cannot be used in a constructor, so the
            // failure is only recorded.
            ADD_FAILURE() << "no listener";
        }
        m_nPort = ntohs(address.sin_port);
    }
    ~SilentListener() { close(m_nSocket); }
    // A copy would close the same socket a second time.
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    int32_t Port() const { return m_nPort; }

  private:
    int m_nSocket;
    int32_t m_nPort = 0;
};

// With a login time-out the connect to a server that never answers ends, on the
// normal failure path: the refused-connection alert and the driver's text.
// Sets $NERLO_DB_LOGIN_TIMEOUT while it lives.
struct LoginTimeoutSetting {
    // An outside value is overwritten, and the destructor removes the variable rather than
    // restoring it.
    explicit LoginTimeoutSetting(const char* pSeconds) { setenv("NERLO_DB_LOGIN_TIMEOUT", pSeconds, 1); }
    ~LoginTimeoutSetting() { unsetenv("NERLO_DB_LOGIN_TIMEOUT"); }
    LoginTimeoutSetting(const LoginTimeoutSetting&) = delete;
    LoginTimeoutSetting& operator=(const LoginTimeoutSetting&) = delete;
};

TEST(NdbExportsLogin, ServerThatNeverAnswersFailsAfterTheLoginTimeOut) {
    // Must be set before the first connect; without a limit the login could wait for an answer
    // that never comes.
    const LoginTimeoutSetting setting("1");
    const SilentListener listener;
    for (int16_t nDBKind : {NDB_KIND_POSTGRESQL, NDB_KIND_MARIADB, NDB_KIND_MYSQL}) {
        nerlo::test::UniqueHandle hDB = nerlo::test::NewHandle();
        nerlo::test::AlertRecorder alerts;
        EXPECT_EQ(ndb_Connect(hDB.get(), nDBKind, u"db", u"", u"127.0.0.1", listener.Port(), u"user", u"pw"), 0);
        EXPECT_EQ(ndb_IsConnected(hDB.get()), 0);
        const std::u16string strError = Text(ndb_GetLastErrorMessage(hDB.get()));
        // Either state is accepted: 08001 says the connection could not be made, 08S01 that the
        // link failed, and which one is reported depends on the driver.
        EXPECT_TRUE(strError.ends_with(u"(08001)") || strError.ends_with(u"(08S01)")) << Utf8(strError);
        ASSERT_EQ(alerts.m_arrAlerts.size(), 1u) << nDBKind;
        EXPECT_TRUE(alerts.m_arrAlerts[0].strText.starts_with(u"데이터베이스 Open Error : SQLSTATE : "));
    }
}

}  // namespace
