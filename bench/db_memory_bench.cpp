// Peak memory of a 1,000,000-row result read through the ndb_ exports, with each
// driver as installed and as told to fetch in pieces through
// $NERLO_DB_DRIVER_OPTIONS: psqlODBC with UseDeclareFetch and Fetch, MariaDB
// Connector/ODBC with NO_CACHE and FORWARDONLY (its result streaming). Each case runs in a child process of its own
// against servers of its own (scripts/db-servers.sh); the table shows its peak
// resident size above that of a child that connects and reads one row, and the
// ratio of the piecewise peak to the whole-result peak of the same driver.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "nerlo/database.h"
#include "tests/database/db_servers.h"
#include "tests/database/odbc_test_drivers.h"

namespace {

using nerlo::test::DbServerKind;

constexpr int kRows = 1000000;

struct Driver {
    const char* pName;
    DbServerKind kind;
    int16_t nDBKind;
    const char* pPiecewiseOptions;  // the attributes that make it fetch in pieces
    const char16_t* pFill;
};

const Driver kDrivers[] = {
    {"PostgreSQL", DbServerKind::kPostgreSQL, NDB_KIND_POSTGRESQL, "UseDeclareFetch=1;Fetch=10000;",
     u"INSERT INTO bench_memory SELECT g, 'row number ' || g || ' of the memory bench' FROM generate_series(1, "
     u"1000000) "
     u"AS g"},
    {"MariaDB", DbServerKind::kMariaDB, NDB_KIND_MARIADB, "NO_CACHE=1;FORWARDONLY=1;",
     u"INSERT INTO bench_memory SELECT seq, CONCAT('row number ', seq, ' of the memory bench') FROM seq_1_to_1000000"},
};

std::u16string Utf16(const std::string& strText) {
    return std::u16string(strText.begin(), strText.end());
}

// Runs work in a child process, the driver fetching in pieces or not; its peak resident size in KiB, -1 when
// it failed.
long PeakKiBOfChild(const Driver& driver, bool bPiecewise, const std::function<bool()>& work) {
    if (bPiecewise) {
        setenv("NERLO_DB_DRIVER_OPTIONS", driver.pPiecewiseOptions, 1);
    } else {
        unsetenv("NERLO_DB_DRIVER_OPTIONS");
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) _exit(work() ? 0 : 1);  // _exit: the parent's server set stays running
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return usage.ru_maxrss;
}

NDB_HANDLE Connect(const Driver& driver, const nerlo::test::DbLogin& login) {
    NDB_HANDLE hDB = ndb_InitNerloDBInterface(u"bench", 0);
    ndb_SetDisplayAlert(hDB, 0);
    if (ndb_Connect(hDB, driver.nDBKind, Utf16(login.strDatabase).c_str(), u"", Utf16(login.strHost).c_str(),
                    login.nPort, Utf16(login.strUser).c_str(), Utf16(login.strPassword).c_str()) != 1) {
        std::fprintf(stderr, "bench_db_memory: %s: cannot connect\n", driver.pName);
        return nullptr;
    }
    return hDB;
}

// Rows of the query read to the end, every value touched; -1 when a call failed.
long ReadAll(NDB_HANDLE hDB, const char16_t* pQuery) {
    if (ndb_ExecuteSQL(hDB, pQuery) != 1) return -1;
    long nRows = 0;
    size_t nChecksum = 0;
    while (ndb_GetResultRecordFetch(hDB) == 1) {
        for (int32_t i = 0; i < 2; ++i)
            for (const NP_WCHAR* pValue = ndb_GetFieldValue(hDB, i); *pValue != 0; ++pValue) nChecksum += *pValue;
        ++nRows;
    }
    const bool bFailed = *ndb_GetLastErrorMessage(hDB) != 0;
    return bFailed || nChecksum == 0 ? -1 : nRows;
}

bool Fill(const Driver& driver, const nerlo::test::DbLogin& login) {
    NDB_HANDLE hDB = Connect(driver, login);
    if (hDB == nullptr) return false;
    ndb_ExecuteSQL(hDB, u"DROP TABLE IF EXISTS bench_memory");
    const bool bFilled = ndb_ExecuteSQL(hDB, u"CREATE TABLE bench_memory (id INTEGER, t VARCHAR(64))") == 1 &&
                         ndb_ExecuteSQL(hDB, driver.pFill) == 1;
    ndb_Destroy(hDB);
    return bFilled;
}

bool ReadRows(const Driver& driver, const nerlo::test::DbLogin& login, const char16_t* pQuery, long nExpected) {
    NDB_HANDLE hDB = Connect(driver, login);
    if (hDB == nullptr) return false;
    const long nRows = ReadAll(hDB, pQuery);
    if (nRows != nExpected) std::fprintf(stderr, "bench_db_memory: %s: %ld rows read\n", driver.pName, nRows);
    ndb_Destroy(hDB);
    return nRows == nExpected;
}

}  // namespace

int main() {
    std::setlocale(LC_ALL, "");  // the driver manager converts text for 8-bit drivers by it
    const nerlo::test::DbServerSet servers;
    nerlo::test::UsePrivateDriverList(nerlo::test::StandardDrivers());
    int status = 0;
    std::printf("bench_db_memory: peak resident memory above a one-row query, %d rows x (INTEGER, VARCHAR)\n", kRows);
    std::printf("%-12s %16s %16s %8s\n", "driver", "whole (MiB)", "piecewise (MiB)", "ratio");
    for (const Driver& driver : kDrivers) {
        const nerlo::test::DbLogin& login = servers.Login(driver.kind);
        if (PeakKiBOfChild(driver, false, [&] { return Fill(driver, login); }) < 0) {
            std::fprintf(stderr, "bench_db_memory: %s: the table could not be filled\n", driver.pName);
            status = 1;
            continue;
        }
        double fPeak[2] = {};
        for (bool bPiecewise : {false, true}) {
            const long nBase =
                PeakKiBOfChild(driver, bPiecewise, [&] { return ReadRows(driver, login, u"SELECT 1, 'x'", 1); });
            const long nPeak = PeakKiBOfChild(
                driver, bPiecewise, [&] { return ReadRows(driver, login, u"SELECT id, t FROM bench_memory", kRows); });
            if (nBase < 0 || nPeak < 0) status = 1;
            fPeak[bPiecewise ? 1 : 0] = static_cast<double>(nPeak - nBase) / 1024.0;
        }
        std::printf("%-12s %16.1f %16.1f %8.3f\n", driver.pName, fPeak[0], fPeak[1],
                    fPeak[0] > 0 ? fPeak[1] / fPeak[0] : 0.0);
    }
    return status;
}
