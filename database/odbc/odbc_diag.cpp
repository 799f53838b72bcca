/*
 * Reads the first ODBC diagnostic record of a handle and returns its state and message as UTF-16
 * text.
 */
#include "database/odbc/odbc_diag.h"

#include <sqlucode.h>

#include "database/odbc/odbc_text.h"

std::optional<OdbcDiagRecord> ReadFirstDiagRecord(SQLSMALLINT nHandleType, SQLHANDLE hHandle) {
    if (hHandle == SQL_NULL_HANDLE) return std::nullopt;
    SQLWCHAR state[6] = {};
    SQLINTEGER nNativeError = 0;
    SQLWCHAR message[510] = {};
    SQLSMALLINT nMessageLength = 0;
    // The buffer length counts characters, not bytes. A message cut to fit gives
    // SQL_SUCCESS_WITH_INFO, which passes the test below, so the shortened text is returned.
    SQLRETURN nRetCode = SQLGetDiagRecW(nHandleType, hHandle, 1, state, &nNativeError, message,
                                        static_cast<SQLSMALLINT>(std::size(message)), &nMessageLength);
    if (!OdbcSucceeded(nRetCode)) return std::nullopt;
    return OdbcDiagRecord{FromSqlWide(state, std::size(state)), FromSqlWide(message, std::size(message))};
}
