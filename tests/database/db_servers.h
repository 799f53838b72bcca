// Real PostgreSQL and MariaDB servers for the database tests, run by
// scripts/db-servers.sh: on a free loopback port each, password authentication,
// passwords generated per run.
//
// Under ctest the tests registered with nerlo_db_test() share one set started by
// the fixture test db_servers_start ($NERLO_DB_SERVERS names its folder). A test
// program run by hand starts its own set on first use and stops it at exit; a
// watcher stops the servers if the program dies first.
#pragma once

#include <map>
#include <ostream>
#include <string>

namespace nerlo::test {

enum class DbServerKind { kPostgreSQL, kMariaDB };

struct DbLogin {
    std::string strHost = "127.0.0.1";
    int nPort = 0;
    std::string strDatabase;
    std::string strUser;
    std::string strPassword;
    // A second user whose password holds a semicolon, braces and spaces.
    std::string strQuoteUser;
    std::string strQuotePassword;
};

// A PostgreSQL role (its password is the quote password) and the database it
// owns whose names need quoting in a connection string.
inline constexpr char kOddPostgreSQLUser[] = "nerlo;{odd}'\\ ";
inline constexpr char kOddPostgreSQLDatabase[] = "nerlo;{odd db}'\\ ";

class DbServerSet {
  public:
    // Starts a set of its own (both servers, or only the one kind given).
    explicit DbServerSet(const DbServerKind* pOnly = nullptr);
    // Uses the set the fixture started in folder strDir; stops nothing.
    static DbServerSet Attach(const std::string& strDir);
    ~DbServerSet();
    DbServerSet(DbServerSet&& other) noexcept;
    DbServerSet(const DbServerSet&) = delete;
    DbServerSet& operator=(const DbServerSet&) = delete;
    DbServerSet& operator=(DbServerSet&&) = delete;

    const DbLogin& Login(DbServerKind kind) const;
    // Stops one server with its data kept, and starts it again on the same port.
    void Halt(DbServerKind kind) const;
    // Kills one server with SIGKILL, as in a crash; Resume starts it again.
    void Kill(DbServerKind kind) const;
    void Resume(DbServerKind kind) const;

  private:
    DbServerSet(std::string strDir, bool bOwned);
    void ReadLogins();

    std::string m_strDir;
    bool m_bOwned;
    std::map<DbServerKind, DbLogin> m_logins;
};

// "DRIVER={..};SERVER=..;PORT=..;DATABASE=..;UID=..;PWD=..;" for the server's
// driver of the standard private driver list, as given (no quoting).
std::u16string OdbcConnectionString(DbServerKind kind, const DbLogin& login, const std::string& strUser,
                                    const std::string& strPassword);
// "PostgreSQL" or "MariaDB", for parameterised test names.
const char* DbServerKindName(DbServerKind kind);
// The kind's name in test output (the parameter of the tests run on each kind).
inline void PrintTo(DbServerKind kind, std::ostream* pOut) {
    *pOut << DbServerKindName(kind);
}

// The servers shared by the tests of this process (see above). Throws when they
// cannot be started.
const DbServerSet& SharedDbServers();

// A table name of its own for the running test (tests run side by side on the
// shared servers): prefix, process id and a hash of the test name, lower case.
std::string UniqueTableName(const std::string& strPrefix);

}  // namespace nerlo::test
