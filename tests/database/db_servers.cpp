/*
 * Gives the database tests running servers by driving an external script through the shell. A set
 * either starts its own servers in a new state directory or attaches to a directory that is
 * already there; both ways then read ports and accounts from the servers.env file in it. Only a
 * set that started its servers stops them when it is destroyed. Most tests can share one set for
 * the whole process, and tests that write get table names that differ by process and test.
 */
#include "tests/database/db_servers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>

#include "platform/text/utf.h"
#include "tests/database/odbc_test_drivers.h"

namespace nerlo::test {
namespace {

namespace fs = std::filesystem;

// These spellings are arguments for the script; DbServerKindName has the ones for display.
const char* KindName(DbServerKind kind) {
    return kind == DbServerKind::kPostgreSQL ? "postgresql" : "mariadb";
}

// Makes one shell word of any text. A single quote cannot be escaped inside single quotes, so the
// quoting is closed, an escaped quote added and the quoting opened again: a'b becomes 'a'\''b'.
std::string Quoted(const std::string& strText) {
    std::string out = "'";
    for (char c : strText) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The arguments reach the shell as they are, so callers must pass paths through Quoted first.
void RunScript(const std::string& strArguments) {
    const std::string command = Quoted(NERLO_DB_SERVERS_SCRIPT) + " " + strArguments;
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Only makes up a name and creates nothing. The counter keeps several sets of one process apart,
// the process id those of different processes.
std::string NewStateDir() {
    static std::atomic<int> counter{0};
    return (fs::temp_directory_path() / ("nerlo-dbs-" + std::to_string(getpid()) + "-" + std::to_string(counter++)))
        .string();
}

}  // namespace

// The script has to finish first, since ReadLogins needs the servers.env in the state directory.
// Null for pOnly asks for no restriction to one kind.
DbServerSet::DbServerSet(const DbServerKind* pOnly) : m_strDir(NewStateDir()), m_bOwned(true) {
    std::string arguments = "start " + Quoted(m_strDir) + " --owner " + std::to_string(getpid());
    if (pOnly != nullptr) arguments += std::string(" --only ") + KindName(*pOnly);
    RunScript(arguments);
    ReadLogins();
}

DbServerSet::DbServerSet(std::string strDir, bool bOwned) : m_strDir(std::move(strDir)), m_bOwned(bOwned) {
    ReadLogins();
}

DbServerSet DbServerSet::Attach(const std::string& strDir) {
    return DbServerSet(strDir, false);
}

// The source gives up ownership, otherwise both destructors would stop the same servers.
DbServerSet::DbServerSet(DbServerSet&& other) noexcept
    : m_strDir(std::move(other.m_strDir)), m_bOwned(other.m_bOwned), m_logins(std::move(other.m_logins)) {
    other.m_bOwned = false;
}

DbServerSet::~DbServerSet() {
    if (!m_bOwned) return;
    const std::string command = Quoted(NERLO_DB_SERVERS_SCRIPT) + " stop " + Quoted(m_strDir);
    // A failure is only printed, because an exception leaving a destructor would end the program.
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "db-servers: %s failed\n", command.c_str());
}

void DbServerSet::ReadLogins() {
    std::ifstream file(fs::path(m_strDir) / "servers.env");
    if (!file) throw std::runtime_error("no servers.env in " + m_strDir);
    std::map<std::string, std::string> values;
    for (std::string line; std::getline(file, line);) {
        // Splits at the first equals sign, so a value may contain more of them: PG_PASSWORD=a=b
        // gives a=b. Lines without one are skipped.
        const auto equals = line.find('=');
        if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    for (const auto& [kind, prefix] : {std::pair{DbServerKind::kPostgreSQL, std::string("PG_")},
                                       std::pair{DbServerKind::kMariaDB, std::string("MARIADB_")}}) {
        // A kind without a port is not part of this set, as after a start with --only; Login then
        // throws for it.
        if (!values.contains(prefix + "PORT")) continue;
        DbLogin login;
        login.nPort = std::stoi(values[prefix + "PORT"]);
        login.strDatabase = values[prefix + "DATABASE"];
        login.strUser = values[prefix + "USER"];
        login.strPassword = values[prefix + "PASSWORD"];
        login.strQuoteUser = values[prefix + "QUOTE_USER"];
        login.strQuotePassword = values[prefix + "QUOTE_PASSWORD"];
        m_logins[kind] = login;
    }
}

const DbLogin& DbServerSet::Login(DbServerKind kind) const {
    const auto it = m_logins.find(kind);
    if (it == m_logins.end()) throw std::runtime_error(std::string("no ") + KindName(kind) + " server in this set");
    return it->second;
}

void DbServerSet::Halt(DbServerKind kind) const {
    RunScript("halt " + Quoted(m_strDir) + " " + KindName(kind));
}

void DbServerSet::Kill(DbServerKind kind) const {
    RunScript("kill " + Quoted(m_strDir) + " " + KindName(kind));
}

// The logins are not read again, so callers go on using the port and accounts from construction.
void DbServerSet::Resume(DbServerKind kind) const {
    RunScript("resume " + Quoted(m_strDir) + " " + KindName(kind));
}

// User and password are separate parameters, so a caller can connect with another account than the
// login's main one. Nothing is quoted here: a value with a semicolon must come already braced.
std::u16string OdbcConnectionString(DbServerKind kind, const DbLogin& login, const std::string& strUser,
                                    const std::string& strPassword) {
    const char* pDriver = kind == DbServerKind::kPostgreSQL ? kPostgreSQLDriverName : kMariaDBDriverName;
    return nerlo::Utf8ToUtf16(std::string("DRIVER={") + pDriver + "};SERVER=" + login.strHost +
                              ";PORT=" + std::to_string(login.nPort) + ";DATABASE=" + login.strDatabase +
                              ";UID=" + strUser + ";PWD=" + strPassword + ";");
}

const char* DbServerKindName(DbServerKind kind) {
    return kind == DbServerKind::kPostgreSQL ? "PostgreSQL" : "MariaDB";
}

// The set is made on the first call and lives until the process exits, when its destructor stops
// the servers if it started them. A non-empty NERLO_DB_SERVERS names a directory to attach to
// instead. If the setup throws, the next call tries again.
const DbServerSet& SharedDbServers() {
    static const std::unique_ptr<DbServerSet> servers = [] {
        const char* pDir = std::getenv("NERLO_DB_SERVERS");
        return std::make_unique<DbServerSet>(pDir && *pDir ? DbServerSet::Attach(pDir) : DbServerSet());
    }();
    return *servers;
}

// Must be called while a test is running, as the name is built from the current test's. The same
// prefix in the same test gives the same name again, so a test that needs two tables needs two
// prefixes.
std::string UniqueTableName(const std::string& strPrefix) {
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The remainder keeps the hash part to ten digits at most, however long the test's name is.
    std::string name =
        strPrefix + "_" + std::to_string(getpid()) + "_" + std::to_string(std::hash<std::string>{}(test) % 1000000007);
    // Leaves only lower-case letters, digits and underscores, so the name works without quoting in
    // both databases as long as the prefix starts with a letter.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return std::isalnum(c) ? static_cast<char>(std::tolower(c)) : '_'; });
    return name;
}

}  // namespace nerlo::test
