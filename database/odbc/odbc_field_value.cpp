// COmrikODBC: reading one value of the current row as text.
#include "database/odbc/odbc_connection.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <vector>

#include "database/odbc/odbc_text.h"
#include "database/odbc/odbc_value.h"

namespace nerlo {

namespace {

constexpr SQLLEN kLongValuePiece = 10240;
constexpr SQLLEN kFirstReadBytes = 256;
// A larger announced length is not taken on trust: such a value is read in
// pieces, so that what is held is what the driver delivers, not what it claims
// (a broken or hostile driver's length made the read allocate it at once).
constexpr SQLLEN kTrustedValueLength = SQLLEN{64} * 1024 * 1024;

// The bytes of a value a read put into a buffer of nBufferLength: a character
// piece ends at its terminator; a binary one is full, or as long as the
// indicator says when that is less.
std::size_t DataBytesOf(SQLSMALLINT nCType, const char* pBuffer, SQLLEN nBufferLength, SQLLEN nIndicator) {
    if (nCType == SQL_C_CHAR) return strnlen(pBuffer, static_cast<std::size_t>(nBufferLength));
    if (nIndicator == SQL_NO_TOTAL || nIndicator > nBufferLength) return static_cast<std::size_t>(nBufferLength);
    return nIndicator > 0 ? static_cast<std::size_t>(nIndicator) : 0;
}

// SQL Server NUMERIC and Access INTEGER values are read as a 32-bit integer.
bool SpecialIntegerRule(int32_t nDBKind, SQLSMALLINT nSQLType) {
    return (nDBKind == kDBKindAccess && nSQLType == SQL_INTEGER) ||
           (nDBKind == kDBKindSQLServer && nSQLType == SQL_NUMERIC);
}

}  // namespace

std::u16string& COmrikODBC::GetFieldValue(int32_t nFieldIndex, std::u16string& strValue) {
    strValue.clear();
    if (!m_hStmt || nFieldIndex < 0 || nFieldIndex >= m_nFieldCount) return strValue;
    const FieldInfo* pField = GetFieldInfoAt(nFieldIndex);
    if (pField == nullptr || pField->m_nSQLType == 0) return strValue;
    const SQLSMALLINT nSQLType = pField->m_nSQLType;
    const auto nColumn = static_cast<SQLUSMALLINT>(nFieldIndex + 1);
    const ScopedDriverCType driverCType(utf8Charset_);

    if (SpecialIntegerRule(m_ConnectInfo.m_nDBKind, nSQLType)) {
        SQLINTEGER nValue = 0;
        SQLLEN nIndicator = 0;
        if (OdbcSucceeded(SQLGetData(m_hStmt.Get(), nColumn, SQL_C_LONG, &nValue, 0, &nIndicator)) && nIndicator > 0) {
            strValue = IntegerText(nValue);
        }
        return strValue;
    }
    const SQLSMALLINT nCType = pField->fetchType_;
    if (nCType == 0) return strValue;
    if (nCType == SQL_C_TIMESTAMP && m_ConnectInfo.m_nDBKind == kDBKindPostgreSQL) {
        ReadTimestampAsText(nColumn, strValue);
        return strValue;
    }
    if (IsFixedSizeCType(nCType)) {
        ReadFixedValue(nColumn, nCType, strValue);
    } else {
        ReadVariableValue(nColumn, nCType, nSQLType, strValue);
    }
    return strValue;
}

// A fixed-size value comes whole with the first SQLGetData (a second call gives
// SQL_NO_DATA), so it is read once, directly; its indicator tells NULL. That one
// call is also the probe: when it fails (no current row, value already read) the
// text is empty without a report, as after a failed probe of the other values.
void COmrikODBC::ReadFixedValue(SQLUSMALLINT nColumn, SQLSMALLINT nCType, std::u16string& strOut) {
    FixedValue value{};
    SQLLEN nIndicator = SQL_NULL_DATA;
    const SQLRETURN nRetCode =
        SQLGetData(m_hStmt.Get(), nColumn, nCType, &value, FixedValueLength(nCType), &nIndicator);
    if (!OdbcSucceeded(nRetCode)) return;
    if (nRetCode != SQL_SUCCESS) {
        ReportSQLError(SQL_HANDLE_STMT, m_hStmt.Get(), u"SQLGetData failed\n\n");
        return;
    }
    if (nIndicator < 0) return;
    AppendFixedValueText(nCType, value, strOut);
}

// psqlODBC hands a timestamp it cannot convert (a year past 9999) over as today's
// date with SQL_SUCCESS and no diagnostic; as text it gives "0000-00-00 00:00:00".
// So its timestamps are read once as text, and a text that is no valid date and
// time fails the read like a driver's datetime overflow (22008), reported.
void COmrikODBC::ReadTimestampAsText(SQLUSMALLINT nColumn, std::u16string& strOut) {
    char text[64] = {};
    SQLLEN nIndicator = SQL_NULL_DATA;
    const SQLRETURN nRetCode = SQLGetData(m_hStmt.Get(), nColumn, SQL_C_CHAR, text, sizeof text, &nIndicator);
    if (!OdbcSucceeded(nRetCode)) return;
    if (nRetCode != SQL_SUCCESS) {
        ReportSQLError(SQL_HANDLE_STMT, m_hStmt.Get(), u"SQLGetData failed\n\n");
        return;
    }
    if (nIndicator < 0) return;
    const std::optional<SQL_TIMESTAMP_STRUCT> timestamp = ParseTimestampText(text);
    if (!timestamp) {
        ShowError(u"SQLGetData failed\n\n" + SetLastErrorFrom({u"22008", u"Datetime field overflow"}));
        return;
    }
    FixedValue value{};
    value.timestamp = *timestamp;
    AppendFixedValueText(SQL_C_TIMESTAMP, value, strOut);
}

// Character values. One read into a buffer on the stack is the probe and, for
// most values, the read itself: it fails where the zero-length probe fails (no
// value: empty text, nothing reported), tells NULL and empty values, and a longer
// value is finished in a buffer of its total length (its terminator and the
// NUMERIC/DECIMAL reserve included), as the probe's length would have sized it.
void COmrikODBC::ReadVariableValue(SQLUSMALLINT nColumn, SQLSMALLINT nCType, SQLSMALLINT nSQLType,
                                   std::u16string& strOut) {
    if (nCType == SQL_C_BINARY) {
        ReadBinaryValue(nColumn, strOut);
        return;
    }
    std::array<char, kFirstReadBytes> first{};
    SQLLEN nIndicator = SQL_NULL_DATA;
    SQLRETURN nRetCode = SQLGetData(m_hStmt.Get(), nColumn, nCType, first.data(), kFirstReadBytes, &nIndicator);
    if (!OdbcSucceeded(nRetCode)) return;
    if (nIndicator == 0 || nIndicator == SQL_NULL_DATA) return;
    const std::size_t nFirstBytes = DataBytesOf(nCType, first.data(), kFirstReadBytes, nIndicator);
    if (nIndicator == SQL_NO_TOTAL) {
        GetLongFieldValue(nColumn, nCType, std::string_view(first.data(), nFirstBytes), strOut);
        return;
    }
    if (nIndicator < 1) return;
    if (nIndicator > kTrustedValueLength) {
        GetLongFieldValue(nColumn, nCType, std::string_view(first.data(), nFirstBytes), strOut);
        return;
    }

    if (nIndicator < kFirstReadBytes) {  // whole, with its terminator
        if (nRetCode != SQL_SUCCESS) {   // information other than a cut value
            ReportSQLError(SQL_HANDLE_STMT, m_hStmt.Get(), u"SQLGetData failed\n\n");
            return;
        }
        AppendDriverText(std::string_view(first.data(), kFirstReadBytes), driverCharset_, utf8Charset_, strOut);
        return;
    }

    const SQLLEN nBufferLength = nIndicator + ((nSQLType == SQL_NUMERIC || nSQLType == SQL_DECIMAL) ? 3 : 1);
    std::vector<char> buffer(static_cast<std::size_t>(nBufferLength), '\0');
    std::copy_n(first.data(), nFirstBytes, buffer.data());
    const auto nRest = static_cast<SQLLEN>(buffer.size() - nFirstBytes);
    nIndicator = SQL_NULL_DATA;
    nRetCode = SQLGetData(m_hStmt.Get(), nColumn, nCType, buffer.data() + nFirstBytes, nRest, &nIndicator);
    if (nRetCode != SQL_SUCCESS) {
        ReportSQLError(SQL_HANDLE_STMT, m_hStmt.Get(), u"SQLGetData failed\n\n");
        return;
    }
    if (nIndicator < 0) return;
    AppendDriverText(std::string_view(buffer.data(), buffer.size()), driverCharset_, utf8Charset_, strOut);
}

// Binary values: a zero-length probe gives the total length, then the value is
// read whole and discarded ("BINARY"); when the driver cannot tell the length,
// its pieces are collected and decoded as text.
void COmrikODBC::ReadBinaryValue(SQLUSMALLINT nColumn, std::u16string& strOut) {
    char scratch[1] = {};
    SQLLEN nLength = 0;
    if (!OdbcSucceeded(SQLGetData(m_hStmt.Get(), nColumn, SQL_C_BINARY, scratch, 0, &nLength))) return;
    if (nLength == 0 || nLength == SQL_NULL_DATA) return;
    if (nLength == SQL_NO_TOTAL) {
        GetLongFieldValue(nColumn, SQL_C_BINARY, {}, strOut);
        return;
    }
    if (nLength < 1) return;
    if (nLength > kTrustedValueLength) {
        std::u16string strPieces;
        GetLongFieldValue(nColumn, SQL_C_BINARY, {}, strPieces);
        if (!strPieces.empty()) strOut = u"BINARY";
        return;
    }
    std::vector<char> buffer(static_cast<std::size_t>(nLength), '\0');
    SQLLEN nIndicator = SQL_NULL_DATA;
    const SQLRETURN nRetCode = SQLGetData(m_hStmt.Get(), nColumn, SQL_C_BINARY, buffer.data(), nLength, &nIndicator);
    if (nRetCode != SQL_SUCCESS) {
        ReportSQLError(SQL_HANDLE_STMT, m_hStmt.Get(), u"SQLGetData failed\n\n");
        return;
    }
    if (nIndicator >= 0) strOut = u"BINARY";
}

// Values whose total length the driver cannot tell: the bytes of the first read,
// then 10240-byte pieces, joined and decoded like SQL_C_CHAR data.
void COmrikODBC::GetLongFieldValue(SQLUSMALLINT nColumn, SQLSMALLINT nCType, std::string_view strFirst,
                                   std::u16string& strOut) {
    std::string joined(strFirst);
    std::vector<char> piece(kLongValuePiece);
    for (;;) {
        SQLLEN nIndicator = 0;
        const SQLRETURN nRetCode =
            SQLGetData(m_hStmt.Get(), nColumn, nCType, piece.data(), kLongValuePiece, &nIndicator);
        if (!OdbcSucceeded(nRetCode) || nIndicator == 0 || nIndicator == SQL_NULL_DATA) break;
        if (nIndicator < 0 && nIndicator != SQL_NO_TOTAL) break;
        joined.append(piece.data(), DataBytesOf(nCType, piece.data(), kLongValuePiece, nIndicator));
    }
    AppendDriverText(joined, driverCharset_, utf8Charset_, strOut);
}

}  // namespace nerlo
