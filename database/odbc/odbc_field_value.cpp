// COmrikODBC: reading one value of the current row as text.
#include "database/odbc/omrik_odbc.h"

#include <vector>

#include "database/odbc/odbc_text.h"
#include "database/odbc/odbc_value.h"

namespace {

constexpr SQLLEN kLongValuePiece = 10240;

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
    const ScopedDriverCType driverCType;

    if (SpecialIntegerRule(m_ConnectInfo.m_nDBKind, nSQLType)) {
        SQLINTEGER nValue = 0;
        SQLLEN nIndicator = 0;
        if (OdbcSucceeded(SQLGetData(m_hStmt.Get(), nColumn, SQL_C_LONG, &nValue, 0, &nIndicator)) && nIndicator > 0) {
            strValue = IntegerText(nValue);
        }
        return strValue;
    }
    std::optional<SQLSMALLINT> nCType = SQLTypeToCType(nSQLType);
    if (!nCType) return strValue;
    if (pField->is_unsigned_) nCType = UnsignedCType(*nCType);
    if (*nCType == SQL_C_TIMESTAMP && m_ConnectInfo.m_nDBKind == kDBKindPostgreSQL) {
        strValue = ReadTimestampAsText(nColumn);
        return strValue;
    }
    strValue =
        IsFixedSizeCType(*nCType) ? ReadFixedValue(nColumn, *nCType) : ReadVariableValue(nColumn, *nCType, nSQLType);
    return strValue;
}

// A fixed-size value comes whole with the first SQLGetData (a second call gives
// SQL_NO_DATA), so it is read once, directly; its indicator tells NULL. That one
// call is also the probe: when it fails (no current row, value already read) the
// text is empty without a report, as after a failed probe of the other values.
std::u16string COmrikODBC::ReadFixedValue(SQLUSMALLINT nColumn, SQLSMALLINT nCType) {
    FixedValue value{};
    SQLLEN nIndicator = SQL_NULL_DATA;
    const SQLRETURN nRetCode =
        SQLGetData(m_hStmt.Get(), nColumn, nCType, &value, FixedValueLength(nCType), &nIndicator);
    if (!OdbcSucceeded(nRetCode)) return {};
    if (nRetCode != SQL_SUCCESS) {
        ReportSQLError(SQL_HANDLE_STMT, m_hStmt.Get(), u"SQLGetData failed\n\n");
        return {};
    }
    if (nIndicator < 0) return {};
    return FixedValueText(nCType, value);
}

// psqlODBC hands a timestamp it cannot convert (a year past 9999) over as today's
// date with SQL_SUCCESS and no diagnostic; as text it gives "0000-00-00 00:00:00".
// So its timestamps are read once as text, and a text that is no valid date and
// time fails the read like a driver's datetime overflow (22008), reported.
std::u16string COmrikODBC::ReadTimestampAsText(SQLUSMALLINT nColumn) {
    char text[64] = {};
    SQLLEN nIndicator = SQL_NULL_DATA;
    const SQLRETURN nRetCode = SQLGetData(m_hStmt.Get(), nColumn, SQL_C_CHAR, text, sizeof text, &nIndicator);
    if (!OdbcSucceeded(nRetCode)) return {};
    if (nRetCode != SQL_SUCCESS) {
        ReportSQLError(SQL_HANDLE_STMT, m_hStmt.Get(), u"SQLGetData failed\n\n");
        return {};
    }
    if (nIndicator < 0) return {};
    const std::optional<SQL_TIMESTAMP_STRUCT> timestamp = ParseTimestampText(text);
    if (!timestamp) {
        ShowError(u"SQLGetData failed\n\n" + SetLastErrorFrom({u"22008", u"Datetime field overflow"}));
        return {};
    }
    FixedValue value{};
    value.timestamp = *timestamp;
    return FixedValueText(SQL_C_TIMESTAMP, value);
}

// Character and binary values: a zero-length probe with the value's own fetch type
// gives the total length, then one read of that length plus the terminator.
std::u16string COmrikODBC::ReadVariableValue(SQLUSMALLINT nColumn, SQLSMALLINT nCType, SQLSMALLINT nSQLType) {
    char scratch[1] = {};
    SQLLEN nLength = 0;
    if (!OdbcSucceeded(SQLGetData(m_hStmt.Get(), nColumn, nCType, scratch, 0, &nLength))) return {};
    if (nLength == 0 || nLength == SQL_NULL_DATA) return {};
    if (nLength == SQL_NO_TOTAL) return GetLongFieldValue(nColumn);
    if (nLength < 1) return {};

    SQLLEN nBufferLength = nLength;
    if (nCType == SQL_C_CHAR) nBufferLength += (nSQLType == SQL_NUMERIC || nSQLType == SQL_DECIMAL) ? 3 : 1;
    std::vector<char> buffer(static_cast<std::size_t>(nBufferLength), '\0');
    SQLLEN nIndicator = SQL_NULL_DATA;
    const SQLRETURN nRetCode = SQLGetData(m_hStmt.Get(), nColumn, nCType, buffer.data(), nBufferLength, &nIndicator);
    if (nRetCode != SQL_SUCCESS) {
        ReportSQLError(SQL_HANDLE_STMT, m_hStmt.Get(), u"SQLGetData failed\n\n");
        return {};
    }
    if (nIndicator < 0) return {};
    if (nCType == SQL_C_BINARY) return u"BINARY";
    return DecodeDriverText(std::string_view(buffer.data(), buffer.size()));
}

// Values whose total length the driver cannot tell, collected in 10240-byte pieces
// and decoded like SQL_C_CHAR data.
std::u16string COmrikODBC::GetLongFieldValue(SQLUSMALLINT nColumn) {
    std::vector<std::vector<char>> pieces;
    std::size_t nTotal = 0;
    for (;;) {
        std::vector<char> piece(kLongValuePiece);
        SQLLEN nIndicator = 0;
        const SQLRETURN nRetCode =
            SQLGetData(m_hStmt.Get(), nColumn, SQL_C_BINARY, piece.data(), kLongValuePiece, &nIndicator);
        if (!OdbcSucceeded(nRetCode) || nIndicator == 0 || nIndicator == SQL_NULL_DATA) break;
        const SQLLEN nBytes = nIndicator == SQL_NO_TOTAL ? kLongValuePiece : std::min(nIndicator, kLongValuePiece);
        if (nBytes < 0) break;
        piece.resize(static_cast<std::size_t>(nBytes));
        nTotal += piece.size();
        pieces.push_back(std::move(piece));
    }
    if (nTotal == 0) return {};
    std::string joined;
    joined.reserve(nTotal);
    for (const std::vector<char>& piece : pieces) joined.append(piece.data(), piece.size());
    return DecodeDriverText(joined);
}
