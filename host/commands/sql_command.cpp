// nerlo-host sql: connects through the database plug-in and prints what each statement gives.
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "client/loader/plugins.h"
#include "host/commands/commands.h"
#include "host/commands/log_options.h"
#include "host/commands/table_printer.h"
#include "host/commands/terminal_text.h"
#include "host/services/database_session.h"
#include "platform/text/utf.h"

namespace nerlo::host {
namespace {

constexpr const char* kUsage =
    "usage: nerlo-host sql --db KIND [connection options] STATEMENT...\n"
    "Runs each statement in turn; a result set is printed as a table with its\n"
    "column names and its number of rows, any other statement with the record count.\n"
    "Alerts and errors are printed where they occur; the exit status is 1 when a\n"
    "statement failed.\n"
    "  --log-dir DIR      folder of the database library's log, read it with nerlo-logcat\n"
    "                     (default $XDG_STATE_HOME/nerlo or ~/.local/state/nerlo)\n";

struct SqlOptions {
    DatabaseTarget database;
    std::string logDirectory;
    std::vector<std::string> statements;
};

SqlOptions ParseSqlOptions(Arguments& args) {
    SqlOptions options;
    bool kindGiven = false;
    while (!args.Done()) {
        std::string word = args.Take();
        if (word == "--help" || word == "-h") {
            std::fputs(kUsage, stdout);
            std::fputs(kDatabaseOptionsHelp, stdout);
            std::exit(0);
        } else if (word == "--") {
            while (!args.Done()) options.statements.push_back(args.Take());
        } else if (word == "--log-dir") {
            options.logDirectory = args.Value(word);
            if (options.logDirectory.empty()) throw UsageError("--log-dir needs a folder");
        } else if (TakeDatabaseOption(word, args, options.database, kindGiven)) {
        } else if (word.size() > 1 && word[0] == '-') {
            UnknownOption(word);
        } else {
            options.statements.push_back(word);
        }
    }
    if (!kindGiven) throw UsageError("sql needs --db KIND (see --help)");
    if (options.statements.empty()) throw UsageError("no SQL statement given (see --help)");
    return options;
}

// The texts of the alerts shown since the last error line, so that the error
// line does not repeat a driver message an alert already showed.
std::string g_alertsShown;

// An alert's lines without their carriage returns and blank lines, the later ones indented.
void PrintAlert(const NP_WCHAR* text, const NP_WCHAR* caption, uint32_t, void*) {
    std::string body = Utf16ToUtf8(text ? text : u"");
    g_alertsShown += body;
    std::string out = "alert: " + (caption && *caption ? Utf16ToUtf8(caption) + ": " : "");
    bool first = true;
    size_t start = 0;
    while (start <= body.size()) {
        size_t end = body.find('\n', start);
        std::string line = body.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::erase(line, '\r');
        if (line.find_first_not_of(" \t") != std::string::npos) {
            out += (first ? "" : "\n       ") + TerminalText(line);
            first = false;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    std::cout << out << std::endl;
}

// Whether an alert since the last error line showed this driver message.
bool AlertShowed(const std::u16string& driverMessage) {
    std::string message = Utf16ToUtf8(driverMessage);
    std::string firstLine = message.substr(0, message.find('\n'));
    return !firstLine.empty() && g_alertsShown.find(firstLine) != std::string::npos;
}

// One error line: the driver's message, or a pointer to the alert that showed it.
void PrintError(const std::string& line) {
    std::cout << "error: " << TerminalText(line) << std::endl;
    g_alertsShown.clear();
}

// Prints the statement's result; false when it failed.
bool RunStatement(DatabaseSession& db, const std::string& statement) {
    std::cout << "> " << statement << '\n';
    if (!db.Execute(Utf8ToUtf16(statement))) {
        std::u16string why = db.LastError();
        PrintError(AlertShowed(why) ? "the statement failed (the driver's message is in the alert above)"
                   : why.empty()    ? "the statement failed"
                                    : Utf16ToUtf8(why));
        return false;
    }
    std::vector<std::string> names;
    // Names and values may hold anyone's text (the demo stores its peers' messages).
    for (const std::u16string& name : db.ColumnNames()) names.push_back(TerminalText(Utf16ToUtf8(name)));
    if (!names.empty()) {
        std::vector<std::vector<std::string>> rows;
        while (db.Fetch()) {
            std::vector<std::string> row;
            for (size_t i = 0; i < names.size(); ++i)
                row.push_back(TerminalText(Utf16ToUtf8(db.Field(static_cast<int32_t>(i)))));
            rows.push_back(std::move(row));
        }
        // A fetch that failed (the server gone mid-result) ends the rows too; its text tells it from the end.
        if (std::u16string why = db.LastError(); !why.empty()) {
            PrintError("the result was cut short after " + std::to_string(rows.size()) + " rows: " + Utf16ToUtf8(why));
            return false;
        }
        std::cout << FormatTable(names, rows) << "(" << rows.size() << (rows.size() == 1 ? " row" : " rows") << ")"
                  << std::endl;
    } else {
        std::cout << "record count: " << db.RecordCount() << std::endl;
    }
    return true;
}

}  // namespace

int RunSql(Arguments& args) {
    SqlOptions options = ParseSqlOptions(args);
    auto plugin = LoadDatabasePlugin(PluginDirectory());
    np_SetAlertHandler(&PrintAlert, nullptr);
    DatabaseSession db(plugin.api, u"nerlo-host sql");
    if (std::optional<std::u16string> folder = WritableLogFolder(options.logDirectory, DefaultLogFolder()))
        db.SetLogFolder(*folder);
    if (!db.Connect(options.database)) {
        std::u16string why = db.LastError();
        PrintError(ConnectFailure(options.database, why, AlertShowed(why)));
        return 1;
    }
    int status = 0;
    for (const std::string& statement : options.statements)
        if (!RunStatement(db, statement)) {
            status = 1;
            // A refused statement closes the connection; the next one needs a new one.
            if (!db.Connect(options.database)) break;
        }
    return status;
}

}  // namespace nerlo::host
