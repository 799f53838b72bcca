// Return-code rule and diagnostic records of the ODBC calls.
#pragma once

#include <sql.h>

#include <optional>
#include <string>

// SQL_SUCCESS and SQL_SUCCESS_WITH_INFO; everything else, SQL_NO_DATA included, fails.
constexpr bool OdbcSucceeded(SQLRETURN nRetCode) {
    return nRetCode == SQL_SUCCESS || nRetCode == SQL_SUCCESS_WITH_INFO;
}

struct OdbcDiagRecord {
    std::u16string strState;  // five-character SQLSTATE
    std::u16string strMessage;
};

// SQLGetDiagRecW record 1 (SQLSTATE of 6 characters, message of at most 510);
// none when the handle is null or the driver manager holds no record.
std::optional<OdbcDiagRecord> ReadFirstDiagRecord(SQLSMALLINT nHandleType, SQLHANDLE hHandle);
