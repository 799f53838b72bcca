// Every ODBC call of the library goes through OdbcCall: it keeps the return code
// and, when the call failed, the first diagnostic record of the handle it ran on.
#pragma once

#include <sql.h>

#include <optional>
#include <string>
#include <utility>

struct OdbcDiagRecord {
    std::u16string strState;    // five-character SQLSTATE
    std::u16string strMessage;
};

// SQL_SUCCESS and SQL_SUCCESS_WITH_INFO; everything else, SQL_NO_DATA included, fails.
constexpr bool OdbcSucceeded(SQLRETURN nRetCode) {
    return nRetCode == SQL_SUCCESS || nRetCode == SQL_SUCCESS_WITH_INFO;
}

struct OdbcOutcome {
    SQLRETURN nRetCode = SQL_SUCCESS;
    std::optional<OdbcDiagRecord> diag;  // read only for failures that leave a record

    bool Succeeded() const { return OdbcSucceeded(nRetCode); }
};

// SQLGetDiagRecW record 1 (SQLSTATE of 6 characters, message of at most 510);
// none when the driver manager holds no record.
std::optional<OdbcDiagRecord> ReadFirstDiagRecord(SQLSMALLINT nHandleType, SQLHANDLE hHandle);

template <class Call>
OdbcOutcome OdbcCall(SQLSMALLINT nHandleType, SQLHANDLE hHandle, Call&& call) {
    OdbcOutcome outcome;
    outcome.nRetCode = std::forward<Call>(call)();
    // SQL_NO_DATA and SQL_NEED_DATA are answers, not errors: no record to read.
    if (!outcome.Succeeded() && outcome.nRetCode != SQL_NO_DATA &&
        outcome.nRetCode != SQL_NEED_DATA && hHandle != SQL_NULL_HANDLE) {
        outcome.diag = ReadFirstDiagRecord(nHandleType, hHandle);
    }
    return outcome;
}
