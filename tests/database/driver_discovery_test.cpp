// Driver discovery against private driver lists of the real driver manager:
// prefix rules, list order, the first-match rule and the Oracle second pass.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/support/system.h"

namespace {

namespace fs = std::filesystem;

// Runs the probe with ODBCSYSINI naming a folder whose odbcinst.ini lists
// arrDrivers in this order; returns the driver found for each kind.
std::vector<std::string> FindWithDriverList(const std::vector<std::string>& arrDrivers,
                                            const std::vector<int>& arrKinds) {
    // Each call starts the probe as a new process, since a driver list once read stays in force
    // for that process. An empty result means the probe could not be started, and the caller's
    // comparison then fails.
    const fs::path folder = fs::temp_directory_path() / ("nerlo_driver_list_" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    {
        // The inner block closes the stream, so the list is fully on disk before the probe reads
        // it.
        std::ofstream ini(folder / "odbcinst.ini");
        for (const std::string& strName : arrDrivers) {
            // The section name is what discovery is tested on; the library path leads nowhere.
            ini << "[" << strName << "]\nDescription=test entry\nDriver=/nonexistent/libdriver.so\n\n";
        }
    }
    // Setting the variable in front of the command limits it to the probe and leaves this
    // process's environment alone.
    std::string strCommand =
        "ODBCSYSINI='" + folder.string() + "' '" + nerlo::ExecutableDir() + "/database_driver_probe'";
    for (int nKind : arrKinds) strCommand += " " + std::to_string(nKind);
    std::vector<std::string> arrFound;
    if (FILE* pipe = popen(strCommand.c_str(), "r")) {
        char line[4096];
        while (std::fgets(line, sizeof line, pipe)) {
            std::string strLine = line;
            // A kind without a driver prints an empty line, which becomes an empty entry here, so
            // results stay aligned with arrKinds.
            if (!strLine.empty() && strLine.back() == '\n') strLine.pop_back();
            arrFound.push_back(strLine);
        }
        // Waits for the probe to end, so the folder below is not removed while it may still be
        // reading.
        EXPECT_EQ(pclose(pipe), 0);
    }
    fs::remove_all(folder);
    return arrFound;
}

// Results follow the order of the kinds asked for, not that of the list. Kind 4 passes over the
// first entry, which merely contains SQL Server, and takes the Native Client. Kind 5 passes over
// PostgreSQL ANSI, so its prefix must reach beyond the word PostgreSQL.
TEST(DriverDiscovery, EachKindFindsTheFirstNameStartingWithItsPrefix) {
    const std::vector<std::string> arrDrivers = {
        "ODBC Driver 17 for SQL Server",  // prefix not at the start
        "PostgreSQL ANSI",
        "postgresql unicode",  // any letter case; returned as listed
        "PostgreSQL Unicode",
        "MySQL ODBC 8.0 ANSI Driver",
        "MySQL ODBC 8.0 Unicode Driver",
        "MariaDB Unicode",
        "Oracle in OraClient19Home1",
        "SQL Server Native Client 11.0",
        "Tibero 6 ODBC Driver",
        "IBM DB2 ODBC DRIVER - DB2COPY1",
        "Microsoft Access Driver (*.mdb, *.accdb)",
    };
    const std::vector<std::string> arrExpected = {
        "MySQL ODBC 8.0 ANSI Driver",
        "Oracle in OraClient19Home1",
        "IBM DB2 ODBC DRIVER - DB2COPY1",
        "Tibero 6 ODBC Driver",
        "SQL Server Native Client 11.0",
        "postgresql unicode",
        "MariaDB Unicode",
        "Microsoft Access Driver (*.mdb, *.accdb)",
        "",
        "",
        "",
    };
    // 8, -1 and 32767 lie outside the known kinds and give an empty name, not an error.
    EXPECT_EQ(FindWithDriverList(arrDrivers, {0, 1, 2, 3, 4, 5, 6, 7, 8, -1, 32767}), arrExpected);
}

// The same two names in both orders: neither ANSI nor Unicode is preferred, the earlier entry
// wins.
TEST(DriverDiscovery, OrderOfTheListDecidesBetweenMatchingNames) {
    EXPECT_EQ(FindWithDriverList({"MySQL ODBC 8.0 Unicode Driver", "MySQL ODBC 8.0 ANSI Driver"}, {0}),
              std::vector<std::string>{"MySQL ODBC 8.0 Unicode Driver"});
    EXPECT_EQ(FindWithDriverList({"MySQL ODBC 8.0 ANSI Driver", "MySQL ODBC 8.0 Unicode Driver"}, {0}),
              std::vector<std::string>{"MySQL ODBC 8.0 ANSI Driver"});
}

// The whole list is searched for a leading Oracle before any name merely containing it is
// considered. So Oracle in XE wins although Microsoft ODBC for Oracle stands before it. In the
// second pass letter case does not matter and the first match is taken again.
TEST(DriverDiscovery, OracleAnywhereInTheNameOnlyWhenNoNameStartsWithIt) {
    struct Case {
        std::vector<std::string> arrDrivers;
        std::string strOracle;
    };
    const Case cases[] = {
        {{"Microsoft ODBC for Oracle"}, "Microsoft ODBC for Oracle"},
        {{"Microsoft ODBC for Oracle", "Oracle in XE"}, "Oracle in XE"},
        {{"Devart ODBC Driver for oracle", "Microsoft ODBC for Oracle"}, "Devart ODBC Driver for oracle"},
        {{"PostgreSQL Unicode"}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FindWithDriverList(c.arrDrivers, {1}), std::vector<std::string>{c.strOracle}) << c.arrDrivers[0];
    }
    // The second pass is Oracle's alone.
    EXPECT_EQ(FindWithDriverList({"Microsoft ODBC for MySQL"}, {0}), std::vector<std::string>{""});
}

// With an empty list the probe still answers each kind with a line and exits with 0.
TEST(DriverDiscovery, NoDriversInstalledFindsNothing) {
    EXPECT_EQ(FindWithDriverList({}, {0, 5, 7}), (std::vector<std::string>{"", "", ""}));
}

}  // namespace
