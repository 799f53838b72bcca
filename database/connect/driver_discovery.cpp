/*
 * Picks a driver name by comparing a fixed prefix per database kind with the names the ODBC driver
 * manager reports. FindODBCDriver checks the kind, has ReadInstalledDriverNames collect the whole
 * list through a short-lived environment handle, then searches it. Comparison is done on
 * upper-cased copies, while the name returned keeps its reported spelling. Nothing is cached, so a
 * call with a valid kind reads the list again.
 */
#include "database/connect/driver_discovery.h"

#include <sql.h>
#include <sqlext.h>

#include <array>
#include <string_view>
#include <vector>

#include "database/logs/library_log.h"
#include "database/odbc/odbc_error.h"
#include "database/odbc/odbc_handle.h"
#include "database/odbc/odbc_text.h"
#include "platform/text/utf.h"

namespace nerlo {

namespace {

// Indexed by the kind number, so the order must follow RequestedDBKind. Entries must be upper case
// because they are compared with UpperCased names.
constexpr std::array<std::u16string_view, 8> kDriverPrefixes = {
    u"MYSQL",
    u"ORACLE",
    u"IBM DB2 ODBC DRIVER",
    u"TIBERO",
    u"SQL SERVER",
    u"POSTGRESQL UNICODE",
    u"MARIADB",
    u"MICROSOFT ACCESS DRIVER",
};
constexpr int16_t kOracleKind = 1;
constexpr SQLSMALLINT kNameCapacity = 2048;

bool IsBlank(char16_t ch) {
    return ch == u' ' || (ch >= u'\t' && ch <= u'\r');
}

std::u16string Trimmed(std::u16string_view strName) {
    while (!strName.empty() && IsBlank(strName.front())) strName.remove_prefix(1);
    while (!strName.empty() && IsBlank(strName.back())) strName.remove_suffix(1);
    return std::u16string(strName);
}

// Only a to z change; other letters stay as they are. The text is taken by value, so the caller's
// name keeps its case.
std::u16string UpperCased(std::u16string strText) {
    for (char16_t& ch : strText) {
        if (ch >= u'a' && ch <= u'z') ch = static_cast<char16_t>(ch - u'a' + u'A');
    }
    return strText;
}

void LogListFailure(SQLRETURN nRetCode, const OdbcHandle& hEnv) {
    const auto diag = ReadFirstDiagRecord(SQL_HANDLE_ENV, hEnv.Get());
    WriteLibraryLog(u"RegOpenKeyEx failed");
    WriteLibraryLog(u"error code = " + AsciiToUtf16(std::to_string(static_cast<unsigned>(nRetCode))));
    WriteLibraryLog(u"error message = " + (diag ? diag->strMessage : std::u16string()));
}

// The trimmed, non-empty names of the installed drivers in the driver manager's
// order; false when the list cannot be opened.
bool ReadInstalledDriverNames(std::vector<std::u16string>& arrNames) {
    OdbcHandle hEnv(SQL_HANDLE_ENV);
    SQLRETURN nRetCode = hEnv.Allocate(SQL_NULL_HANDLE);
    if (OdbcSucceeded(nRetCode)) {
        // The driver manager refuses to list drivers until the environment has declared its ODBC
        // version.
        nRetCode = SQLSetEnvAttr(hEnv.Get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    }
    if (!OdbcSucceeded(nRetCode)) {
        LogListFailure(nRetCode, hEnv);
        return false;
    }
    std::vector<SQLWCHAR> name(kNameCapacity);
    for (SQLUSMALLINT nDirection = SQL_FETCH_FIRST;; nDirection = SQL_FETCH_NEXT) {
        SQLSMALLINT nNameLength = 0;
        SQLSMALLINT nAttributesLength = 0;
        // Keeps the previous driver's name from being read again if a call leaves the buffer
        // untouched.
        name[0] = 0;
        // A name longer than the buffer arrives truncated (SQL_SUCCESS_WITH_INFO).
        if (!OdbcSucceeded(SQLDriversW(hEnv.Get(), nDirection, name.data(), kNameCapacity, &nNameLength, nullptr, 0,
                                       &nAttributesLength))) {
            // The end of the list comes here, and so does an error on the way: the names read so
            // far are kept and count as success.
            return true;
        }
        std::u16string strName = Trimmed(FromSqlWide(name.data(), name.size()));
        if (!strName.empty()) arrNames.push_back(std::move(strName));
    }
}

}  // namespace

std::u16string FindODBCDriver(int16_t nDBKind) {
    if (nDBKind < 0 || nDBKind >= static_cast<int16_t>(kDriverPrefixes.size())) return {};
    std::vector<std::u16string> arrNames;
    if (!ReadInstalledDriverNames(arrNames)) return {};
    const std::u16string_view strPrefix = kDriverPrefixes[static_cast<size_t>(nDBKind)];
    for (const std::u16string& strName : arrNames) {
        if (UpperCased(strName).starts_with(strPrefix)) return strName;
    }
    // A second pass, not a looser first one: with "ODBC for Oracle" listed before "Oracle in
    // Client", the second name still wins by its prefix.
    if (nDBKind == kOracleKind) {
        for (const std::u16string& strName : arrNames) {
            if (UpperCased(strName).find(u"ORACLE") != std::u16string::npos) return strName;
        }
    }
    return {};
}

}  // namespace nerlo
