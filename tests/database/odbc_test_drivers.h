// The tests' private ODBC driver list: an odbcinst.ini of their own in a
// temporary folder, so that the installed drivers and their order are the test's.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nerlo::test {

// Driver file names of the Debian packages odbc-postgresql, odbc-mariadb and libsqliteodbc.
inline constexpr char kPostgreSQLDriverFile[] = "psqlodbcw.so";
inline constexpr char kMariaDBDriverFile[] = "libmaodbc.so";
inline constexpr char kSQLiteDriverFile[] = "libsqlite3odbc.so";

// Names the tests register those drivers under.
inline constexpr char kPostgreSQLDriverName[] = "PostgreSQL Unicode";
inline constexpr char kMariaDBDriverName[] = "MariaDB Unicode";
inline constexpr char kSQLiteDriverName[] = "SQLite3";

struct OdbcDriverEntry {
    std::string strName;  // the section name, as SQLDrivers lists it
    std::string strFile;  // a driver file name (looked up) or an absolute path
};

// Absolute path of an installed driver file; empty when it is not installed.
std::string OdbcDriverPath(const std::string& strFile);

// Writes the entries, in order, as the process's driver list and selects a UTF-8
// locale (the SQLite driver has no wide entry points: the driver manager converts
// through the locale). The driver manager reads the list once per process, so
// this runs before the first ODBC call. Returns the folder (removed at exit).
std::string UsePrivateDriverList(const std::vector<OdbcDriverEntry>& arrDrivers);

// The three real drivers under their usual names.
std::vector<OdbcDriverEntry> StandardDrivers();

// Installs StandardDrivers() before the first test of the program:
//   ::testing::AddGlobalTestEnvironment(new nerlo::test::StandardDriverEnvironment);
class StandardDriverEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { UsePrivateDriverList(StandardDrivers()); }
};

}  // namespace nerlo::test
