// One database interface instance of the database plug-in, destroyed with the object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/loader/plugin_api.h"
#include "host/common/arguments.h"

namespace nerlo::host {

// What ndb_Connect takes. The password is read from an environment variable,
// never from the command line.
struct DatabaseTarget {
    int16_t kind = -1;  // the requested kind, 0 to 7
    std::u16string database;
    std::u16string dbq;
    std::u16string server = u"localhost";
    int32_t port = 0;
    std::u16string user;
    std::string passwordVariable = "NERLO_DB_PASSWORD";
};

constexpr const char* kDatabaseOptionsHelp =
    "  --db KIND          mysql, oracle, db2, tibero, sqlserver, postgresql, mariadb, access (or 0 to 7)\n"
    "  --db-server HOST   database server (default localhost)\n"
    "  --db-port N        its port (default: the kind's usual port)\n"
    "  --db-name NAME     database name (for access: the database file)\n"
    "  --db-dbq TEXT      Oracle connect identifier\n"
    "  --db-user USER     user name\n"
    "  --db-password-env VAR  environment variable holding the password (default NERLO_DB_PASSWORD)\n";

// What a failed Connect means and what to do, in one English line (without a
// leading "error: "): the driver's message (or, when messageShown, that an alert
// showed it), or when there is none, which driver name the library looked for and
// where to get it; a note when the password variable is unset.
std::string ConnectFailure(const DatabaseTarget& target, const std::u16string& lastError, bool messageShown = false);

// Consumes one database option; false when word is not one. kindGiven tells whether --db was seen.
bool TakeDatabaseOption(const std::string& word, Arguments& args, DatabaseTarget& target, bool& kindGiven);

class DatabaseSession {
  public:
    DatabaseSession(const DatabaseApi& api, const std::u16string& name);
    ~DatabaseSession();
    DatabaseSession(const DatabaseSession&) = delete;
    DatabaseSession& operator=(const DatabaseSession&) = delete;

    bool Connect(const DatabaseTarget& target);
    bool Execute(const std::u16string& sql);
    // Large-text parameters for the next Execute, one per parameter marker.
    void AddLargeText(const std::u16string& text);
    void RemoveLargeTexts();
    std::vector<std::u16string> ColumnNames();
    bool Fetch();
    std::u16string Field(int32_t index);
    int32_t RecordCount();
    std::u16string LastError();
    void SetDisplayAlert(bool on);
    // The library's instance log goes to folder (absolute); empty turns it off.
    void SetLogFolder(const std::u16string& folder);

  private:
    const DatabaseApi& api_;
    NDB_HANDLE handle_;
};

}  // namespace nerlo::host
