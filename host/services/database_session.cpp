/*
 * Fills a DatabaseTarget from command line options and uses it to connect through the database
 * plug-in. A session owns one plug-in handle and forwards its calls through the function table,
 * taking a status of 1 alone as success and copying returned texts into strings of its own. When
 * connecting fails, ConnectFailure explains it from the same target and an error text supplied by
 * the caller.
 */
#include "host/services/database_session.h"

#include <array>
#include <cstdlib>
#include <stdexcept>

#include "platform/text/utf.h"

namespace nerlo::host {
namespace {

struct KindName {
    const char* name;
    int16_t kind;
    int32_t port;
};

// Searched from the top, so order matters for the two entries of kind 5: KindNameOf(5) gives
// "postgresql", and "postgres" is just another accepted spelling. The last number is the default
// port; access has none.
constexpr std::array<KindName, 9> kKinds = {{{"mysql", 0, 3306},
                                             {"oracle", 1, 1521},
                                             {"db2", 2, 50000},
                                             {"tibero", 3, 8629},
                                             {"sqlserver", 4, 1433},
                                             {"postgresql", 5, 5432},
                                             {"postgres", 5, 5432},
                                             {"mariadb", 6, 3306},
                                             {"access", 7, 0}}};

// What the library looks for per requested kind (the start of the driver's name
// in the driver manager's list) and where such a driver comes from.
struct DriverSource {
    const char* namePrefix;
    const char* source;
};

// Indexed directly by kind, so entry n must describe kind n. The postgres alias needs no entry,
// which is why there are 8 here against 9 in kKinds.
constexpr std::array<DriverSource, 8> kDrivers = {{
    {"MySQL", "MySQL's Connector/ODBC, not packaged by Debian (for a MariaDB server use --db mariadb)"},
    {"Oracle", "Oracle's Instant Client ODBC, not packaged by Debian"},
    {"IBM DB2 ODBC DRIVER", "IBM's Data Server Driver, not packaged by Debian"},
    {"Tibero", "the Tibero ODBC driver, not packaged by Debian"},
    {"SQL Server", "Microsoft's ODBC driver, not packaged by Debian"},
    {"PostgreSQL Unicode", "the Debian package odbc-postgresql"},
    {"MariaDB", "the Debian package odbc-mariadb"},
    {"Microsoft Access Driver", "no driver for Linux registers that name"},
}};

const char* KindNameOf(int16_t kind) {
    for (const KindName& k : kKinds)
        if (k.kind == kind) return k.name;
    return "?";
}

// The match is exact and case-sensitive: "mysql" and "0" both give the first entry, while "MySQL"
// throws. The reference points into the constant table, so it stays valid.
const KindName& ParseKind(const std::string& text) {
    for (const KindName& k : kKinds)
        if (text == k.name || text == std::to_string(k.kind)) return k;
    throw UsageError("--db takes mysql, oracle, db2, tibero, sqlserver, postgresql, mariadb, access or 0 to 7, not '" +
                     text + "'");
}

std::u16string Utf16(const std::string& text) {
    return Utf8ToUtf16(text);
}

// Building a string from a null pointer is undefined, so null becomes an empty text here.
std::u16string Copy(Text text) {
    return text ? std::u16string(text) : std::u16string();
}

}  // namespace

bool TakeDatabaseOption(const std::string& word, Arguments& args, DatabaseTarget& target, bool& kindGiven) {
    if (word == "--db") {
        const KindName& kind = ParseKind(args.Value(word));
        target.kind = kind.kind;
        // A port already given is kept, whichever option comes first: "--db-port 6000 --db mysql"
        // and the reverse order both end with 6000, as --db-port overwrites without asking.
        if (target.port == 0) target.port = kind.port;
        kindGiven = true;
    } else if (word == "--db-server") {
        target.server = Utf16(args.Value(word));
    } else if (word == "--db-port") {
        target.port = args.Port(word);
    } else if (word == "--db-name") {
        target.database = Utf16(args.Value(word));
    } else if (word == "--db-dbq") {
        target.dbq = Utf16(args.Value(word));
    } else if (word == "--db-user") {
        target.user = Utf16(args.Value(word));
    } else if (word == "--db-password-env") {
        target.passwordVariable = args.Value(word);
        if (target.passwordVariable.empty()) throw UsageError("--db-password-env needs a variable name");
    } else if (word == "--db-password" || word.starts_with("--db-password=")) {
        // Both spellings are refused, and the message does not repeat the word, so a password
        // typed after "=" is not echoed here.
        throw UsageError("the password is never taken from the command line; put it in $" + target.passwordVariable +
                         " (or name another variable with --db-password-env)");
    } else {
        // Nothing has been taken from args at this point, so the caller can still try word as an
        // option of its own.
        return false;
    }
    return true;
}

// Only a reference to the table is kept: the table, and the library its pointers lead into, must
// outlive the session.
DatabaseSession::DatabaseSession(const DatabaseApi& api, const std::u16string& name)
    : api_(api), handle_(api.Init(name.c_str(), 0)) {
    // An exception here means the destructor never runs, so Destroy is not called with a null
    // handle.
    if (!handle_) throw std::runtime_error("the database plug-in could not create an instance");
}

DatabaseSession::~DatabaseSession() {
    api_.Destroy(handle_);
}

// Picks one explanation, in this order: the alert already shown, the driver's text, then a missing
// driver. For kind 5 with no text it reads "cannot connect: no ODBC driver for postgresql is
// installed" and goes on to name the Debian package. A kind outside 0 to 7, such as the initial
// -1, leaves the bare "cannot connect".
std::string ConnectFailure(const DatabaseTarget& target, const std::u16string& lastError, bool messageShown) {
    std::string text = "cannot connect";
    if (messageShown) {
        text += " (the driver's message is in the alert above)";
    } else if (!lastError.empty()) {
        text += ": " + Utf16ToUtf8(lastError);
    } else if (target.kind >= 0 && target.kind < static_cast<int16_t>(kDrivers.size())) {
        const DriverSource& driver = kDrivers[static_cast<size_t>(target.kind)];
        text += std::string(": no ODBC driver for ") + KindNameOf(target.kind) +
                " is installed (one whose name begins with \"" + driver.namePrefix + "\": " + driver.source +
                "; 'odbcinst -q -d' lists the installed drivers)";
        if (target.kind == 7) text += ", or the database file of --db-name is missing";
    }
    // A server refused the login or could not be reached: an unset password may be why.
    const char* password = std::getenv(target.passwordVariable.c_str());
    // The note is left out when a missing driver is the explanation, since a password would not
    // help there. A variable set to an empty text counts as set, because only a null from getenv
    // leads here.
    if ((messageShown || !lastError.empty()) && !password)
        text += "; $" + target.passwordVariable + " is not set, so no password was given";
    return text;
}

bool DatabaseSession::Connect(const DatabaseTarget& target) {
    // The target carries only the variable's name, and the password is looked up anew at each
    // call. An unset variable is sent as an empty password, not treated as an error.
    const char* password = std::getenv(target.passwordVariable.c_str());
    std::u16string secret = Utf16(password ? password : "");
    return api_.Connect(handle_, target.kind, target.database.c_str(), target.dbq.c_str(), target.server.c_str(),
                        target.port, target.user.c_str(), secret.c_str()) == 1;
}

bool DatabaseSession::Execute(const std::u16string& sql) {
    return api_.ExecuteSQL(handle_, sql.c_str()) == 1;
}

void DatabaseSession::AddLargeText(const std::u16string& text) {
    api_.AddCLOBData(handle_, text.c_str());
}

void DatabaseSession::RemoveLargeTexts() {
    api_.RemoveAllCLOBData(handle_);
}

std::vector<std::u16string> DatabaseSession::ColumnNames() {
    std::vector<std::u16string> names;
    int32_t count = api_.GetResultFieldCount(handle_);
    // A negative count would turn into a huge size_t and make reserve throw; with this test it
    // gives an empty list, as the loop does not run either.
    names.reserve(count > 0 ? static_cast<size_t>(count) : 0);
    for (int32_t i = 0; i < count; ++i) names.push_back(Copy(api_.GetResultFieldName(handle_, i)));
    return names;
}

bool DatabaseSession::Fetch() {
    return api_.GetResultRecordFetch(handle_) == 1;
}

// A null from the plug-in and an empty text both come back as an empty string, so a caller cannot
// tell them apart.
std::u16string DatabaseSession::Field(int32_t index) {
    return Copy(api_.GetFieldValue(handle_, index));
}

int32_t DatabaseSession::RecordCount() {
    return api_.GetResultRecordCount(handle_);
}

std::u16string DatabaseSession::LastError() {
    return Copy(api_.GetLastErrorMessage(handle_));
}

void DatabaseSession::SetDisplayAlert(bool on) {
    api_.SetDisplayAlert(handle_, on ? 1 : 0);
}

void DatabaseSession::SetLogFolder(const std::u16string& folder) {
    api_.SetLogPath(handle_, folder.c_str());
}

}  // namespace nerlo::host
