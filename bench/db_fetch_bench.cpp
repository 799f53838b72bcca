// Row fetching: 10,000 rows x 10 columns of a PostgreSQL table (a server of its
// own, started by scripts/db-servers.sh) read through the ndb_ exports against
// a bare loop of SQLFetch and one SQLGetData per value on the same table, in
// interleaved rounds. Prints the median time of each and the median of the
// rounds' ratios (bare / ndb: 1.0 means as fast as the bare loop).
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "nerlo/database.h"
#include "tests/database/db_servers.h"
#include "tests/database/odbc_test_drivers.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRows = 10000;
constexpr int kColumns = 10;
constexpr int kRounds = 15;
// Integers, doubles, short and longer texts, a numeric and a timestamp: what a host's queries mix.
constexpr char kSelect[] = "SELECT id, n1, n2, d1, d2, t1, t2, t3, amount, stamp FROM bench_fetch ORDER BY id";

std::u16string Utf16(const std::string& strText) {
    return std::u16string(strText.begin(), strText.end());
}

std::u16string ConnectionString(const nerlo::test::DbLogin& login) {
    return nerlo::test::OdbcConnectionString(nerlo::test::DbServerKind::kPostgreSQL, login, login.strUser,
                                             login.strPassword);
}

void Check(bool bOk, const char* pWhat) {
    if (!bOk) {
        std::fprintf(stderr, "bench_db_fetch: %s failed\n", pWhat);
        std::exit(1);
    }
}

void FillTable(NDB_HANDLE hDB) {
    ndb_ExecuteSQL(hDB, u"DROP TABLE IF EXISTS bench_fetch");
    Check(ndb_ExecuteSQL(hDB,
                         u"CREATE TABLE bench_fetch (id INTEGER, n1 INTEGER, n2 SMALLINT, d1 DOUBLE PRECISION,"
                         u" d2 REAL, t1 VARCHAR(16), t2 VARCHAR(64), t3 TEXT, amount NUMERIC(12,2),"
                         u" stamp TIMESTAMP)") == 1,
          "CREATE TABLE");
    Check(ndb_ExecuteSQL(hDB,
                         u"INSERT INTO bench_fetch SELECT g, g * 7, g % 1000, g / 3.0, g / 7.0, 'name ' || g,"
                         u" 'a longer text value for row number ' || g, repeat('x', 100 + g % 50),"
                         u" g * 1.25, TIMESTAMP '2024-01-05 09:03:07' + g * INTERVAL '1 minute'"
                         u" FROM generate_series(1, 10000) AS g") == 1,
          "INSERT");
}

// The host's loop: every value of every row as text, its characters touched.
double ReadThroughExports(NDB_HANDLE hDB, size_t& nChecksum) {
    const Clock::time_point start = Clock::now();
    Check(
        ndb_ExecuteSQL(hDB, u"SELECT id, n1, n2, d1, d2, t1, t2, t3, amount, stamp FROM bench_fetch ORDER BY id") == 1,
        "ndb_ExecuteSQL");
    int nRows = 0;
    while (ndb_GetResultRecordFetch(hDB) == 1) {
        for (int32_t i = 0; i < kColumns; ++i) {
            const NP_WCHAR* pValue = ndb_GetFieldValue(hDB, i);
            while (*pValue != 0) nChecksum += *pValue++;
        }
        ++nRows;
    }
    Check(nRows == kRows, "row count through the exports");
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The baseline: the same query, each value read once with its natural C type.
double ReadBare(SQLHDBC hDbc, size_t& nChecksum) {
    const Clock::time_point start = Clock::now();
    SQLHSTMT hStmt = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, hDbc, &hStmt);
    Check(SQL_SUCCEEDED(SQLExecDirectA(hStmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(kSelect)), SQL_NTS)),
          "SQLExecDirect");
    int nRows = 0;
    while (SQL_SUCCEEDED(SQLFetch(hStmt))) {
        for (SQLUSMALLINT nColumn = 1; nColumn <= kColumns; ++nColumn) {
            SQLLEN nIndicator = 0;
            if (nColumn <= 3) {
                SQLINTEGER nValue = 0;
                SQLGetData(hStmt, nColumn, SQL_C_SLONG, &nValue, 0, &nIndicator);
                nChecksum += static_cast<size_t>(nValue);
            } else if (nColumn <= 5) {
                double fValue = 0;
                SQLGetData(hStmt, nColumn, SQL_C_DOUBLE, &fValue, 0, &nIndicator);
                nChecksum += static_cast<size_t>(fValue);
            } else if (nColumn == 10) {
                SQL_TIMESTAMP_STRUCT stamp{};
                SQLGetData(hStmt, nColumn, SQL_C_TIMESTAMP, &stamp, sizeof stamp, &nIndicator);
                nChecksum += stamp.minute;
            } else {
                char text[512];
                SQLGetData(hStmt, nColumn, SQL_C_CHAR, text, sizeof text, &nIndicator);
                for (SQLLEN i = 0; i < nIndicator; ++i) nChecksum += static_cast<unsigned char>(text[i]);
            }
        }
        ++nRows;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, hStmt);
    Check(nRows == kRows, "row count of the bare loop");
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    std::setlocale(LC_ALL, "");  // the driver manager converts text for 8-bit drivers by it
    const nerlo::test::DbServerKind kind = nerlo::test::DbServerKind::kPostgreSQL;
    const nerlo::test::DbServerSet servers(&kind);
    const nerlo::test::DbLogin& login = servers.Login(kind);
    nerlo::test::UsePrivateDriverList(nerlo::test::StandardDrivers());

    NDB_HANDLE hDB = ndb_InitNerloDBInterface(u"bench", 0);
    ndb_SetDisplayAlert(hDB, 0);
    Check(ndb_Connect(hDB, NDB_KIND_POSTGRESQL, Utf16(login.strDatabase).c_str(), u"", Utf16(login.strHost).c_str(),
                      login.nPort, Utf16(login.strUser).c_str(), Utf16(login.strPassword).c_str()) == 1,
          "ndb_Connect");
    FillTable(hDB);

    SQLHENV hEnv = SQL_NULL_HENV;
    SQLHDBC hDbc = SQL_NULL_HDBC;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &hEnv);
    SQLSetEnvAttr(hEnv, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, hEnv, &hDbc);
    const std::u16string strConnect = ConnectionString(login);
    Check(SQL_SUCCEEDED(SQLDriverConnectW(hDbc, nullptr,
                                          reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(strConnect.c_str())),
                                          SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)),
          "SQLDriverConnect");

    std::vector<double> bare;
    std::vector<double> ndb;
    size_t nChecksum = 0;
    ReadBare(hDbc, nChecksum);  // warm-up of the server's cache and the driver
    ReadThroughExports(hDB, nChecksum);
    for (int nRound = 0; nRound < kRounds; ++nRound) {
        bare.push_back(ReadBare(hDbc, nChecksum));
        ndb.push_back(ReadThroughExports(hDB, nChecksum));
    }
    // Each round's pair is read back to back, so the ratio of a pair sees the
    // same machine load; the median of the pairs' ratios is the figure.
    std::vector<double> ratios;
    ratios.reserve(kRounds);
    for (int nRound = 0; nRound < kRounds; ++nRound) ratios.push_back(bare[nRound] / ndb[nRound]);
    std::printf("| db fetch %dx%d (PostgreSQL) | bare SQLGetData loop %.1f ms | ndb_ exports %.1f ms | ratio %.2f |\n",
                kRows, kColumns, Median(bare), Median(ndb), Median(ratios));
    std::fprintf(stderr, "(checksum %zu)\n", nChecksum);

    SQLDisconnect(hDbc);
    SQLFreeHandle(SQL_HANDLE_DBC, hDbc);
    SQLFreeHandle(SQL_HANDLE_ENV, hEnv);
    ndb_ExecuteSQL(hDB, u"DROP TABLE IF EXISTS bench_fetch");
    ndb_Destroy(hDB);
    return 0;
}
