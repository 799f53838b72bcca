/*
 * Plays the part of an ODBC driver: the database code's calls land here and draw their answers
 * from one FuzzedDataProvider. ScriptDriver must be called first in each run, since the scripted
 * calls read through the pointer it sets. Answers are taken in the order the calls arrive, so an
 * extra or missing call shifts what all later ones get. Calls needed to reach a result set succeed
 * or are scripted, while transactions, prepared statements, attributes and driver information end
 * in SQL_ERROR.
 */
#include "fuzz/scripted_driver.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Borrowed, not owned: the provider must outlive every call made after ScriptDriver stored its
// address.
FuzzedDataProvider* g_script = nullptr;
char g_handles[3];  // distinct addresses for the environment, connection and statement

// One of the given values, the first when the script is exhausted.
template <class T, size_t N>
T Pick(const T (&choices)[N]) {
    return choices[g_script->ConsumeIntegralInRange<size_t>(0, N - 1)];
}

// Copies in the ODBC manner: the full length is reported even when the text is cut. "NUMBER" into
// 4 units writes "NUM" and a terminator, sets the length to 6 and returns SQL_SUCCESS_WITH_INFO.
SQLRETURN CopyWide(std::u16string_view text, SQLWCHAR* out, SQLSMALLINT capacityUnits, SQLSMALLINT* length) {
    if (length != nullptr) *length = static_cast<SQLSMALLINT>(text.size());
    // Without room for a terminator nothing is written, but the length has already been reported.
    if (out == nullptr || capacityUnits <= 0) return SQL_SUCCESS_WITH_INFO;
    const size_t n = std::min<size_t>(text.size(), static_cast<size_t>(capacityUnits) - 1);
    std::memcpy(out, text.data(), n * sizeof(SQLWCHAR));
    out[n] = 0;
    return n < text.size() ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

}  // namespace

namespace nerlo::fuzzing {

void ScriptDriver(FuzzedDataProvider* script) {
    g_script = script;
}

}  // namespace nerlo::fuzzing

SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT HandleType, SQLHANDLE, SQLHANDLE* OutputHandle) {
    // The accepted types are environment, connection and statement, so the index stays within the
    // three entries of g_handles. A descriptor handle is refused.
    if (HandleType < SQL_HANDLE_ENV || HandleType > SQL_HANDLE_STMT) return SQL_ERROR;
    *OutputHandle = &g_handles[HandleType - SQL_HANDLE_ENV];
    return SQL_SUCCESS;
}

// Handles are addresses of static storage, so there is nothing to release and freeing one twice
// does no harm.
SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT, SQLHANDLE) {
    return SQL_SUCCESS;
}
SQLRETURN SQL_API SQLDisconnect(SQLHDBC) {
    return SQL_SUCCESS;
}
SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER) {
    return SQL_SUCCESS;
}
// The statement text is ignored; the shape of the result comes from SQLNumResultCols and
// SQLDescribeColW.
SQLRETURN SQL_API SQLExecDirectW(SQLHSTMT, SQLWCHAR*, SQLINTEGER) {
    return SQL_SUCCESS;
}
SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT) {
    return SQL_SUCCESS;
}
SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT, SQLUSMALLINT) {
    return SQL_SUCCESS;
}
SQLRETURN SQL_API SQLCancel(SQLHSTMT) {
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLRowCount(SQLHSTMT, SQLLEN* RowCount) {
    *RowCount = g_script->ConsumeIntegral<SQLLEN>();
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT, SQLSMALLINT* ColumnCount) {
    *ColumnCount = g_script->ConsumeIntegralInRange<SQLSMALLINT>(0, 6);
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLDescribeColW(SQLHSTMT, SQLUSMALLINT icol, SQLWCHAR* szColName, SQLSMALLINT cbColNameMax,
                                  SQLSMALLINT* pcbColName, SQLSMALLINT* pfSqlType, SQLULEN* pcbColDef,
                                  SQLSMALLINT* pibScale, SQLSMALLINT* pfNullable) {
    // Mostly the types the library maps, sometimes any 16-bit value.
    static const SQLSMALLINT kTypes[] = {
        SQL_CHAR,    SQL_VARCHAR,   SQL_LONGVARCHAR,    SQL_WCHAR,     SQL_WVARCHAR,  SQL_WLONGVARCHAR,  SQL_BIT,
        SQL_TINYINT, SQL_SMALLINT,  SQL_INTEGER,        SQL_REAL,      SQL_FLOAT,     SQL_DOUBLE,        SQL_DATE,
        SQL_TIME,    SQL_TIMESTAMP, SQL_TYPE_TIMESTAMP, SQL_BINARY,    SQL_VARBINARY, SQL_LONGVARBINARY, -99,
        SQL_NUMERIC, SQL_DECIMAL,   SQL_BIGINT,         SQL_TYPE_DATE, SQL_GUID,      SQL_UNKNOWN_TYPE};
    // An exhausted script draws false and then the first entry, so the column becomes SQL_CHAR.
    const SQLSMALLINT type = g_script->ConsumeBool() ? g_script->ConsumeIntegral<SQLSMALLINT>() : Pick(kTypes);
    if (pfSqlType) *pfSqlType = type;
    // The size is drawn apart from the type, so it may be zero or huge for any column.
    if (pcbColDef) *pcbColDef = g_script->ConsumeIntegral<SQLULEN>();
    if (pibScale) *pibScale = 0;
    if (pfNullable) *pfNullable = SQL_NULLABLE;
    // Now and then two columns share a name: the second is left out of the field list.
    const std::u16string name =
        u"c" + std::u16string(1, static_cast<char16_t>(u'0' + icol % (g_script->ConsumeBool() ? 2 : 10)));
    // On a true draw columns 1 and 3 are both named "c1" (1 % 2 and 3 % 2); on a false one column
    // 3 is "c3".
    return CopyWide(name, szColName, cbColNameMax, pcbColName);
}

SQLRETURN SQL_API SQLColAttributeW(SQLHSTMT, SQLUSMALLINT, SQLUSMALLINT, SQLPOINTER pCharAttr,
                                   SQLSMALLINT cbCharAttrMax, SQLSMALLINT* pcbCharAttr, SQLLEN*) {
    static const std::u16string_view kNames[] = {u"", u"NUMBER", u"number", u"TEXT"};
    const std::u16string_view name = Pick(kNames);
    // The capacity arrives in bytes and CopyWide counts two-byte units: 10 bytes give 5 units,
    // four characters and the terminator. The attribute asked for plays no part in the answer.
    return CopyWide(name, static_cast<SQLWCHAR*>(pCharAttr), static_cast<SQLSMALLINT>(cbCharAttrMax / 2), pcbCharAttr);
}

SQLRETURN SQL_API SQLFetch(SQLHSTMT) {
    // SQL_NO_DATA has to stay first, because an exhausted script picks index 0; with SQL_SUCCESS
    // there, a caller fetching until the end would never stop.
    static const SQLRETURN kResults[] = {SQL_NO_DATA, SQL_SUCCESS, SQL_SUCCESS_WITH_INFO, SQL_ERROR};
    return Pick(kResults);
}

// Writes like a driver that keeps to BufferLength: at most BufferLength bytes,
// character data NUL-terminated within them; the indicator may say anything.
SQLRETURN SQL_API SQLGetData(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT TargetType, SQLPOINTER TargetValue,
                             SQLLEN BufferLength, SQLLEN* StrLen_or_Ind) {
    static const SQLRETURN kResults[] = {SQL_NO_DATA, SQL_SUCCESS, SQL_SUCCESS_WITH_INFO, SQL_ERROR};
    const SQLRETURN result = Pick(kResults);
    // Buffer and indicator stay untouched here, so a caller that reads them anyway sees its own
    // earlier contents.
    if (result == SQL_NO_DATA || result == SQL_ERROR) return result;
    const std::string bytes = g_script->ConsumeRandomLengthString(24 * 1024);
    if (TargetValue != nullptr && BufferLength > 0) {
        const bool text = TargetType == SQL_C_CHAR;
        // Only SQL_C_CHAR gives up a byte for the terminator. With a BufferLength of 1 the room is
        // 0 and just the NUL is written.
        const size_t room = static_cast<size_t>(BufferLength) - (text ? 1 : 0);
        const size_t n = std::min(bytes.size(), room);
        std::memcpy(TargetValue, bytes.data(), n);
        if (text) static_cast<char*>(TargetValue)[n] = '\0';
    }
    if (StrLen_or_Ind != nullptr) {
        // The indicator is picked independently of the bytes already written, so SQL_NULL_DATA can
        // accompany a filled buffer. The arbitrary value is drawn whichever entry is picked, and
        // an exhausted script reports the true length.
        const SQLLEN kIndicators[] = {static_cast<SQLLEN>(bytes.size()), SQL_NULL_DATA, SQL_NO_TOTAL, 0,
                                      g_script->ConsumeIntegral<SQLLEN>()};
        *StrLen_or_Ind = Pick(kIndicators);
    }
    return result;
}

SQLRETURN SQL_API SQLGetDiagRecW(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLWCHAR* szSqlState, SQLINTEGER* pfNativeError,
                                 SQLWCHAR* szErrorMsg, SQLSMALLINT cbErrorMsgMax, SQLSMALLINT* pcbErrorMsg) {
    // The record number is ignored: a caller walking the records gets another one until a draw is
    // false, which an exhausted script always gives.
    if (!g_script->ConsumeBool()) return SQL_NO_DATA;
    // Six units hold the five-character state and its terminator.
    CopyWide(u"HY000", szSqlState, 6, nullptr);
    if (pfNativeError) *pfNativeError = 1;
    // The message can be longer than the caller's buffer; the reported length is then larger than
    // the number of units written.
    std::u16string message(g_script->ConsumeIntegralInRange<size_t>(0, 700), u'm');
    CopyWide(message, szErrorMsg, cbErrorMsgMax, pcbErrorMsg);
    return SQL_SUCCESS;
}

// Connecting always works; what the connection tells of itself is not scripted.
SQLRETURN SQL_API SQLDriverConnectW(SQLHDBC, SQLHWND, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*,
                                    SQLUSMALLINT) {
    return SQL_SUCCESS;
}
SQLRETURN SQL_API SQLDriversW(SQLHENV, SQLUSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*, SQLWCHAR*, SQLSMALLINT,
                              SQLSMALLINT*) {
    // Enumeration ends at the first call, with no driver listed.
    return SQL_NO_DATA;
}
SQLRETURN SQL_API SQLEndTran(SQLSMALLINT, SQLHANDLE, SQLSMALLINT) {
    return SQL_ERROR;
}
SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*) {
    return SQL_ERROR;
}
SQLRETURN SQL_API SQLGetConnectAttrW(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*) {
    return SQL_ERROR;
}
SQLRETURN SQL_API SQLSetConnectAttrW(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER) {
    return SQL_ERROR;
}
SQLRETURN SQL_API SQLGetInfo(SQLHDBC, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*) {
    return SQL_ERROR;
}
SQLRETURN SQL_API SQLGetInfoW(SQLHDBC, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*) {
    return SQL_ERROR;
}
// Refusing the prepare leaves SQLExecDirectW as the way to a result set.
SQLRETURN SQL_API SQLPrepareW(SQLHSTMT, SQLWCHAR*, SQLINTEGER) {
    return SQL_ERROR;
}
SQLRETURN SQL_API SQLBindParameter(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN, SQLSMALLINT,
                                   SQLPOINTER, SQLLEN, SQLLEN*) {
    return SQL_ERROR;
}
SQLRETURN SQL_API SQLParamData(SQLHSTMT, SQLPOINTER*) {
    return SQL_ERROR;
}
SQLRETURN SQL_API SQLPutData(SQLHSTMT, SQLPOINTER, SQLLEN) {
    return SQL_ERROR;
}
