// A small ODBC driver for the paths the real drivers never take: values whose
// total length it does not tell (SQL_NO_TOTAL until the last piece), reads that
// fail or warn, and an empty database name. Only the calls the library makes
// are here; the driver manager loads it from the tests' private driver list.
//
// The statement text chooses the result (one row, one column "v"):
//   "LONG TEXT n" / "LONG BINARY n"  a LONGVARCHAR / LONGVARBINARY value of n bytes
//                                    ('a' + i % 26), handed over in pieces with SQL_NO_TOTAL
//   "HUGE TEXT n" / "HUGE BINARY n"  the same, but each piece but the last claims 2^40 bytes
//                                    are left (a length no buffer should be sized by)
//   "FAIL READ"                      an INTEGER whose read fails (SQL_ERROR, HY000)
//   "WARN READ"                      an INTEGER 7 whose read gives SQL_SUCCESS_WITH_INFO (01000)
//   "CUT READ"                       a VARCHAR of 1000 bytes whose read after the first piece fails
//   anything else                    no result set
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Keeps the whole driver state in heap objects, with an ODBC handle being the plain pointer to
// one. SQLExecDirectW turns the statement text into a Mode and builds the value; the column calls
// answer from that mode, SQLFetch steps onto the single row, and SQLGetData hands the value over
// from the offset where the last piece ended. Calls that go through Fail append a Diag to their
// handle, where SQLGetDiagRecW reads it until the next execute, fetch or read on that statement
// clears the list. Execute, fetch and read must therefore come in that order.
struct Diag {
    std::string strState;
    std::string strMessage;
};

// There is no virtual destructor, so a statement has to be deleted as a Statement; SQLFreeHandle
// picks the type from its argument.
struct Handle {
    SQLSMALLINT nType;
    std::vector<Diag> arrDiags;
};

// kNone means no result set. The kHuge modes share the value of the kLong ones and differ in the
// indicator that SQLGetData gives.
enum class Mode { kNone, kLongText, kLongBinary, kHugeText, kHugeBinary, kFailRead, kWarnRead, kCutRead };

struct Statement : Handle {
    Mode mode = Mode::kNone;
    std::string strValue;
    bool bBeforeRow = true;
    size_t nOffset = 0;  // bytes of the value already handed over
};

constexpr char kState[] = "HY000";

// Also used on statement handles through the untyped pointer, which works as long as Handle is the
// first part of a Statement. A second base placed before it or a virtual function could move it.
Handle* AsHandle(SQLHANDLE hHandle) {
    return static_cast<Handle*>(hHandle);
}

Statement* AsStatement(SQLHSTMT hStmt) {
    return static_cast<Statement*>(hStmt);
}

// Returns the code so that a caller can record and leave in one statement. Warnings come through
// here too, with SQL_SUCCESS_WITH_INFO in place of the default error.
SQLRETURN Fail(Handle* pHandle, const char* pState, const char* pMessage, SQLRETURN nRetCode = SQL_ERROR) {
    pHandle->arrDiags.push_back({pState, pMessage});
    return nRetCode;
}

std::string Narrow(const SQLWCHAR* pText, SQLINTEGER nLength) {
    std::string strText;
    // With SQL_NTS the text ends at its zero unit, otherwise after nLength units. The cast keeps
    // the low byte, enough for the ASCII command words.
    for (SQLINTEGER i = 0; nLength == SQL_NTS ? pText[i] != 0 : i < nLength; ++i) {
        strText += static_cast<char>(pText[i]);
    }
    return strText;
}

// Writes text as UTF-16 into a buffer of nBufferBytes; the length in bytes goes to pLength.
template <class Length>
SQLRETURN WriteWide(std::string_view strText, SQLPOINTER pBuffer, SQLINTEGER nBufferBytes, Length* pLength) {
    // Reports the full length even when the text is cut, so the caller can see how much room it
    // needs: NerloStub gives 18 bytes at two bytes per unit.
    if (pLength != nullptr) *pLength = static_cast<Length>(strText.size() * sizeof(SQLWCHAR));
    auto* pOut = static_cast<SQLWCHAR*>(pBuffer);
    if (pOut == nullptr || nBufferBytes < static_cast<SQLINTEGER>(sizeof(SQLWCHAR))) return SQL_SUCCESS_WITH_INFO;
    // One unit stays reserved for the terminator. A 12-byte buffer of two-byte units takes 5
    // characters, just enough for an SQLSTATE.
    const size_t nRoom = static_cast<size_t>(nBufferBytes) / sizeof(SQLWCHAR) - 1;
    const size_t nCount = std::min(nRoom, strText.size());
    for (size_t i = 0; i < nCount; ++i) pOut[i] = static_cast<unsigned char>(strText[i]);
    pOut[nCount] = 0;
    return nCount < strText.size() ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

SQLSMALLINT ColumnType(Mode mode) {
    switch (mode) {
        case Mode::kLongText:
        case Mode::kHugeText:
            return SQL_LONGVARCHAR;
        case Mode::kLongBinary:
        case Mode::kHugeBinary:
            return SQL_LONGVARBINARY;
        case Mode::kCutRead:
            return SQL_VARCHAR;
        default:
            return SQL_INTEGER;
    }
}

std::string Pattern(size_t nBytes) {
    std::string strValue(nBytes, 'a');
    // The letters repeat after 26, so a lost or doubled piece shifts the text and shows in a
    // comparison unless its length is a multiple of 26.
    for (size_t i = 0; i < nBytes; ++i) strValue[i] = static_cast<char>('a' + i % 26);
    return strValue;
}

// Hands the rest of the value over from nOffset, as much as the buffer takes: as
// SQL_C_CHAR with a terminator, as SQL_C_BINARY without. The indicator is the
// bytes left, or nUntold (when not 0) while they do not all fit.
SQLRETURN ReadPiece(Statement* pStmt, SQLSMALLINT nCType, SQLPOINTER pBuffer, SQLLEN nBufferLength, SQLLEN* pIndicator,
                    SQLLEN nUntold) {
    // Example with LONG TEXT 300 and a 256-byte character buffer: the first call copies 255 bytes
    // with SQL_NO_TOTAL and 01004, the second copies the last 45 with the indicator 45 and
    // SQL_SUCCESS, and a third gives SQL_NO_DATA.
    const size_t nLeft = pStmt->strValue.size() - pStmt->nOffset;
    // The offset test lets an empty value come back as a success of length 0, instead of looking
    // like a value already used up.
    if (pStmt->nOffset > 0 && nLeft == 0) return SQL_NO_DATA;
    const size_t nTerminator = nCType == SQL_C_CHAR ? 1 : 0;
    // A character buffer of one byte has room 0: it receives just the terminator and the offset
    // does not move.
    const size_t nRoom =
        nBufferLength > 0 ? static_cast<size_t>(nBufferLength) - std::min<size_t>(nTerminator, nBufferLength) : 0;
    const size_t nPiece = std::min(nLeft, nRoom);
    if (pIndicator != nullptr) {
        *pIndicator = nUntold != 0 && nLeft > nPiece ? nUntold : static_cast<SQLLEN>(nLeft);
    }
    if (pBuffer != nullptr && nBufferLength > 0) {
        std::memcpy(pBuffer, pStmt->strValue.data() + pStmt->nOffset, nPiece);
        if (nTerminator != 0) static_cast<char*>(pBuffer)[nPiece] = '\0';
    }
    // Moved by the bytes copied, without the terminator, so the next call continues at the next
    // byte.
    pStmt->nOffset += nPiece;
    if (nPiece < nLeft) return Fail(pStmt, "01004", "String data, right truncated", SQL_SUCCESS_WITH_INFO);
    return SQL_SUCCESS;
}

}  // namespace

extern "C" {

SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT nType, SQLHANDLE, SQLHANDLE* pOut) {
    // Statements need the larger type, because AsStatement casts the handle back without a check.
    if (nType == SQL_HANDLE_STMT) {
        auto* pStmt = new Statement();
        pStmt->nType = nType;
        *pOut = pStmt;
    } else {
        *pOut = new Handle{nType, {}};
    }
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT nType, SQLHANDLE hHandle) {
    if (nType == SQL_HANDLE_STMT) {
        delete AsStatement(hHandle);
    } else {
        delete AsHandle(hHandle);
    }
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER) {
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLSetConnectAttrW(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER) {
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLGetConnectAttrW(SQLHDBC hDbc, SQLINTEGER nAttribute, SQLPOINTER pValue, SQLINTEGER nBufferBytes,
                                     SQLINTEGER* pLength) {
    switch (nAttribute) {
        // With no catalog here and an empty SQL_DATABASE_NAME below, the library gets no database
        // name from this driver at all.
        case SQL_ATTR_CURRENT_CATALOG:
            return WriteWide("", pValue, nBufferBytes, pLength);
        case SQL_ATTR_CONNECTION_DEAD:
        case SQL_ATTR_AUTOCOMMIT:
            *static_cast<SQLUINTEGER*>(pValue) = nAttribute == SQL_ATTR_AUTOCOMMIT ? SQL_AUTOCOMMIT_ON : SQL_CD_FALSE;
            return SQL_SUCCESS;
        default:
            return Fail(AsHandle(hDbc), "HYC00", "Optional feature not implemented");
    }
}

SQLRETURN SQL_API SQLDriverConnectW(SQLHDBC, SQLHWND, SQLWCHAR*, SQLSMALLINT, SQLWCHAR* pOut, SQLSMALLINT nOutChars,
                                    SQLSMALLINT* pOutLength, SQLUSMALLINT) {
    if (pOutLength != nullptr) *pOutLength = 0;
    if (pOut != nullptr && nOutChars > 0) pOut[0] = 0;
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLDisconnect(SQLHDBC) {
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLGetInfoW(SQLHDBC, SQLUSMALLINT nInfoType, SQLPOINTER pValue, SQLSMALLINT nBufferBytes,
                              SQLSMALLINT* pLength) {
    switch (nInfoType) {
        case SQL_DBMS_NAME:
            return WriteWide("NerloStub", pValue, nBufferBytes, pLength);
        case SQL_DRIVER_ODBC_VER:
        case SQL_ODBC_VER:
            return WriteWide("03.00", pValue, nBufferBytes, pLength);
        case SQL_DATABASE_NAME:  // a driver that knows no database name
            return WriteWide("", pValue, nBufferBytes, pLength);
        case SQL_USER_NAME:
        case SQL_DBMS_VER:
        case SQL_SERVER_NAME:
        case SQL_DATA_SOURCE_NAME:
        case SQL_DRIVER_NAME:
        case SQL_DRIVER_VER:
            return WriteWide("stub", pValue, nBufferBytes, pLength);
        default:
            // Numeric items the driver manager may ask for: zero.
            if (pValue != nullptr && nBufferBytes >= 4) std::memset(pValue, 0, 4);
            if (pLength != nullptr) *pLength = 4;
            return SQL_SUCCESS;
    }
}

SQLRETURN SQL_API SQLEndTran(SQLSMALLINT, SQLHANDLE, SQLSMALLINT) {
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLExecDirectW(SQLHSTMT hStmt, SQLWCHAR* pText, SQLINTEGER nLength) {
    Statement* pStmt = AsStatement(hStmt);
    pStmt->arrDiags.clear();
    const std::string strText = Narrow(pText, nLength);
    // rfind from position 0 can match only at the start, which makes it a prefix test.
    auto starts = [&](std::string_view strPrefix) { return strText.rfind(strPrefix, 0) == 0; };
    pStmt->mode = Mode::kNone;
    if (starts("LONG TEXT ")) pStmt->mode = Mode::kLongText;
    if (starts("LONG BINARY ")) pStmt->mode = Mode::kLongBinary;
    if (starts("HUGE TEXT ")) pStmt->mode = Mode::kHugeText;
    if (starts("HUGE BINARY ")) pStmt->mode = Mode::kHugeBinary;
    if (starts("FAIL READ")) pStmt->mode = Mode::kFailRead;
    if (starts("WARN READ")) pStmt->mode = Mode::kWarnRead;
    if (starts("CUT READ")) pStmt->mode = Mode::kCutRead;
    const bool bLong = pStmt->mode == Mode::kLongText || pStmt->mode == Mode::kLongBinary ||
                       pStmt->mode == Mode::kHugeText || pStmt->mode == Mode::kHugeBinary;
    // The length is the number after the last space, 257 in LONG TEXT 257; std::stoul throws if no
    // number stands there.
    pStmt->strValue = bLong                           ? Pattern(std::stoul(strText.substr(strText.rfind(' ') + 1)))
                      : pStmt->mode == Mode::kCutRead ? Pattern(1000)
                                                      : std::string();
    pStmt->bBeforeRow = true;
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLRowCount(SQLHSTMT, SQLLEN* pCount) {
    *pCount = 0;
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT hStmt, SQLSMALLINT* pCount) {
    *pCount = AsStatement(hStmt)->mode == Mode::kNone ? 0 : 1;
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLDescribeColW(SQLHSTMT hStmt, SQLUSMALLINT, SQLWCHAR* pName, SQLSMALLINT nNameChars,
                                  SQLSMALLINT* pNameLength, SQLSMALLINT* pType, SQLULEN* pSize, SQLSMALLINT* pDigits,
                                  SQLSMALLINT* pNullable) {
    WriteWide("v", pName, nNameChars * static_cast<SQLSMALLINT>(sizeof(SQLWCHAR)), pNameLength);
    // WriteWide stored the length in bytes, but this call reports characters, so it is
    // overwritten.
    if (pNameLength != nullptr) *pNameLength = 1;
    if (pType != nullptr) *pType = ColumnType(AsStatement(hStmt)->mode);
    if (pSize != nullptr) *pSize = 0;
    if (pDigits != nullptr) *pDigits = 0;
    if (pNullable != nullptr) *pNullable = SQL_NULLABLE;
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLColAttributeW(SQLHSTMT, SQLUSMALLINT, SQLUSMALLINT nField, SQLPOINTER pText,
                                   SQLSMALLINT nTextBytes, SQLSMALLINT* pLength, SQLLEN* pNumber) {
    if (nField == SQL_DESC_TYPE_NAME) return WriteWide("stubtype", pText, nTextBytes, pLength);
    if (pNumber != nullptr) *pNumber = SQL_FALSE;
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLFetch(SQLHSTMT hStmt) {
    Statement* pStmt = AsStatement(hStmt);
    pStmt->arrDiags.clear();
    if (pStmt->mode == Mode::kNone) return Fail(pStmt, "24000", "Invalid cursor state");
    if (!pStmt->bBeforeRow) return SQL_NO_DATA;
    pStmt->bBeforeRow = false;
    // The offset restarts here and not at execution, so the value is read from its beginning once
    // the row is fetched.
    pStmt->nOffset = 0;
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLGetData(SQLHSTMT hStmt, SQLUSMALLINT, SQLSMALLINT nCType, SQLPOINTER pBuffer, SQLLEN nBufferLength,
                             SQLLEN* pIndicator) {
    Statement* pStmt = AsStatement(hStmt);
    pStmt->arrDiags.clear();
    switch (pStmt->mode) {
        case Mode::kFailRead:
            return Fail(pStmt, kState, "stub: the value cannot be read");
        // Writes a SQLINTEGER without looking at nCType, so the buffer must hold at least four
        // bytes.
        case Mode::kWarnRead:
            *static_cast<SQLINTEGER*>(pBuffer) = 7;
            if (pIndicator != nullptr) *pIndicator = sizeof(SQLINTEGER);
            return Fail(pStmt, "01000", "stub: read with a warning", SQL_SUCCESS_WITH_INFO);
        case Mode::kCutRead:
            // The first piece is given with the true total; once bytes are handed over, the next
            // call fails, even if the value was complete.
            if (pStmt->nOffset > 0) return Fail(pStmt, kState, "stub: the rest cannot be read");
            return ReadPiece(pStmt, nCType, pBuffer, nBufferLength, pIndicator, 0);
        case Mode::kLongText:
        case Mode::kLongBinary:
            return ReadPiece(pStmt, nCType, pBuffer, nBufferLength, pIndicator, SQL_NO_TOTAL);
        case Mode::kHugeText:
        case Mode::kHugeBinary:
            // SQLLEN{1} makes the shift happen in the wide type; a plain int cannot be shifted by
            // 40.
            return ReadPiece(pStmt, nCType, pBuffer, nBufferLength, pIndicator, SQLLEN{1} << 40);
        default:
            return Fail(pStmt, "24000", "Invalid cursor state");
    }
}

SQLRETURN SQL_API SQLGetDiagRecW(SQLSMALLINT, SQLHANDLE hHandle, SQLSMALLINT nRecord, SQLWCHAR* pState,
                                 SQLINTEGER* pNative, SQLWCHAR* pMessage, SQLSMALLINT nMessageChars,
                                 SQLSMALLINT* pMessageLength) {
    Handle* pHandle = AsHandle(hHandle);
    // Records count from 1, and SQL_NO_DATA past the last one tells a reading loop to stop.
    if (nRecord < 1 || static_cast<size_t>(nRecord) > pHandle->arrDiags.size()) return SQL_NO_DATA;
    const Diag& diag = pHandle->arrDiags[static_cast<size_t>(nRecord - 1)];
    // The typed null pointer lets the template deduce Length, which a bare nullptr would not.
    WriteWide(diag.strState, pState, 6 * static_cast<SQLINTEGER>(sizeof(SQLWCHAR)), static_cast<SQLSMALLINT*>(nullptr));
    if (pNative != nullptr) *pNative = 0;
    WriteWide(diag.strMessage, pMessage, nMessageChars * static_cast<SQLINTEGER>(sizeof(SQLWCHAR)), pMessageLength);
    if (pMessageLength != nullptr) *pMessageLength = static_cast<SQLSMALLINT>(diag.strMessage.size());
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLGetDiagFieldW(SQLSMALLINT, SQLHANDLE hHandle, SQLSMALLINT nRecord, SQLSMALLINT nField,
                                   SQLPOINTER pValue, SQLSMALLINT, SQLSMALLINT*) {
    // Record 0 is the header; its record count is the one field offered.
    if (nRecord != 0 || nField != SQL_DIAG_NUMBER) return SQL_NO_DATA;
    *static_cast<SQLINTEGER*>(pValue) = static_cast<SQLINTEGER>(AsHandle(hHandle)->arrDiags.size());
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT, SQLUSMALLINT) {
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT hStmt) {
    // Drops the result set: a later fetch then fails with 24000 until a statement is executed
    // again.
    AsStatement(hStmt)->mode = Mode::kNone;
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLCancel(SQLHSTMT) {
    return SQL_SUCCESS;
}

}  // extern "C"
