/*
 * Gives the test process an ODBC configuration of its own by writing it to a temporary folder and
 * pointing the driver manager there through environment variables. UsePrivateDriverList creates
 * the folder on its first call and writes one section per entry, with the path OdbcDriverPath
 * finds for it. A global object holds the folder and deletes it at exit, so later calls reuse the
 * folder and rewrite its files.
 */
#include "tests/database/odbc_test_drivers.h"

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace nerlo::test {
namespace {

namespace fs = std::filesystem;

// Removes the folder of the driver list when the process ends.
struct DriverListFolder {
    fs::path path;
    ~DriverListFolder() {
        // Filesystem errors land in error instead of being thrown, since an exception leaving a
        // destructor ends the process.
        std::error_code error;
        if (!path.empty()) fs::remove_all(path, error);
    }
};

DriverListFolder g_folder;

}  // namespace

std::string OdbcDriverPath(const std::string& strFile) {
    // A missing absolute path gives the same empty string as a search without a hit.
    if (fs::path(strFile).is_absolute()) return fs::exists(strFile) ? strFile : std::string();
    const fs::path dirs[] = {
        fs::path("/usr/lib") / NERLO_LIBRARY_ARCHITECTURE / "odbc",
        "/usr/lib/odbc",
        "/usr/local/lib/odbc",
        "/usr/lib64",
    };
    for (const fs::path& dir : dirs) {
        if (fs::exists(dir / strFile)) return (dir / strFile).string();
    }
    return {};
}

std::string UsePrivateDriverList(const std::vector<OdbcDriverEntry>& arrDrivers) {
    if (g_folder.path.empty()) {
        std::string pattern = (fs::temp_directory_path() / "nerlo-odbcinst-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so the pattern needs a writable buffer.
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        g_folder.path = pattern;
    }
    std::ofstream ini(g_folder.path / "odbcinst.ini", std::ios::trunc);
    for (const OdbcDriverEntry& entry : arrDrivers) {
        ini << "[" << entry.strName << "]\nDescription=" << entry.strName
            << "\nDriver=" << OdbcDriverPath(entry.strFile) << "\n\n";
    }
    ini.close();
    std::ofstream(g_folder.path / "odbc.ini", std::ios::trunc).close();
    setenv("ODBCSYSINI", g_folder.path.c_str(), 1);
    setenv("ODBCINSTINI", "odbcinst.ini", 1);
    setenv("ODBCINI", (g_folder.path / "odbc.ini").c_str(), 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    std::setlocale(LC_ALL, "C.UTF-8");
    return g_folder.path.string();
}

std::vector<OdbcDriverEntry> StandardDrivers() {
    return {
        {kPostgreSQLDriverName, kPostgreSQLDriverFile},
        {kMariaDBDriverName, kMariaDBDriverFile},
        {kSQLiteDriverName, kSQLiteDriverFile},
    };
}

}  // namespace nerlo::test
