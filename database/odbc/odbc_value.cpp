#include "database/odbc/odbc_value.h"

#include <charconv>
#include <cstdio>
#include <string>

#include "platform/text/utf.h"

namespace {

constexpr SQLSMALLINT kDriverLargeObject = -99;

template <class... Args>
std::u16string Format(const char* pFormat, Args... args) {
    const int nLength = std::snprintf(nullptr, 0, pFormat, args...);
    if (nLength <= 0) return {};
    std::string text(static_cast<std::size_t>(nLength) + 1, '\0');
    std::snprintf(text.data(), text.size(), pFormat, args...);
    text.resize(static_cast<std::size_t>(nLength));
    return nerlo::AsciiToUtf16(text);
}

// "%f" of the C locale whatever locale the host or a driver set: six decimals
// and a decimal point.
std::u16string FixedPointText(double value) {
    char text[400];  // the largest double has 309 integer digits
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    return nerlo::AsciiToUtf16(std::string_view(text, static_cast<std::size_t>(result.ptr - text)));
}

}  // namespace

std::optional<SQLSMALLINT> SQLTypeToCType(SQLSMALLINT nSQLType) {
    switch (nSQLType) {
        case SQL_BIT:
            return SQL_C_BIT;
        case SQL_TINYINT:
            return SQL_C_UTINYINT;
        case SQL_SMALLINT:
            return SQL_C_SSHORT;
        case SQL_INTEGER:
            return SQL_C_SLONG;
        case SQL_REAL:
            return SQL_C_FLOAT;
        case SQL_FLOAT:
        case SQL_DOUBLE:
            return SQL_C_DOUBLE;
        case SQL_DATE:  // the ODBC 2 date, time and timestamp codes 9, 10, 11
        case SQL_TIME:
        case SQL_TIMESTAMP:
        case SQL_TYPE_TIMESTAMP:
            return SQL_C_TIMESTAMP;
        case SQL_BINARY:
        case SQL_VARBINARY:
        case SQL_LONGVARBINARY:
        case kDriverLargeObject:
            return SQL_C_BINARY;
        case SQL_CHAR:
        case SQL_VARCHAR:
        case SQL_LONGVARCHAR:
        case SQL_WCHAR:
        case SQL_WVARCHAR:
        case SQL_WLONGVARCHAR:
        case SQL_NUMERIC:
        case SQL_DECIMAL:
        case SQL_BIGINT:
            return SQL_C_CHAR;
        default:
            return std::nullopt;
    }
}

SQLSMALLINT UnsignedCType(SQLSMALLINT nCType) {
    switch (nCType) {
        case SQL_C_SSHORT:
            return SQL_C_USHORT;
        case SQL_C_SLONG:
            return SQL_C_ULONG;
        default:
            return nCType;
    }
}

bool IsFixedSizeCType(SQLSMALLINT nCType) {
    return FixedValueLength(nCType) > 0;
}

SQLLEN FixedValueLength(SQLSMALLINT nCType) {
    switch (nCType) {
        case SQL_C_BIT:
            return sizeof(int32_t);
        case SQL_C_UTINYINT:
            return sizeof(unsigned char);
        case SQL_C_SSHORT:
        case SQL_C_USHORT:
            return sizeof(SQLSMALLINT);
        case SQL_C_SLONG:
        case SQL_C_ULONG:
            return sizeof(SQLINTEGER);
        case SQL_C_FLOAT:
            return sizeof(SQLREAL);
        case SQL_C_DOUBLE:
            return sizeof(SQLDOUBLE);
        case SQL_C_TIMESTAMP:
            return sizeof(SQL_TIMESTAMP_STRUCT);
        default:
            return 0;
    }
}

std::u16string FixedValueText(SQLSMALLINT nCType, const FixedValue& value) {
    switch (nCType) {
        case SQL_C_BIT:
            return value.nBit != 0 ? u"TRUE" : u"FALSE";
        case SQL_C_UTINYINT:
            return std::u16string(1, static_cast<char16_t>(value.nTinyInt));
        case SQL_C_SSHORT:
            return Format("%d", static_cast<int>(value.nShort));
        case SQL_C_SLONG:
            return IntegerText(value.nLong);
        case SQL_C_USHORT:
            return Format("%u", static_cast<unsigned>(value.nUShort));
        case SQL_C_ULONG:
            return Format("%lu", static_cast<unsigned long>(value.nULong));
        case SQL_C_FLOAT:
            return FixedPointText(static_cast<double>(value.fFloat));
        case SQL_C_DOUBLE:
            return FixedPointText(value.fDouble);
        case SQL_C_TIMESTAMP: {
            const SQL_TIMESTAMP_STRUCT& t = value.timestamp;
            return Format("%d/%d/%d %d:%d:%d", static_cast<int>(t.year), static_cast<int>(t.month),
                          static_cast<int>(t.day), static_cast<int>(t.hour), static_cast<int>(t.minute),
                          static_cast<int>(t.second));
        }
        default:
            return {};
    }
}

std::optional<SQL_TIMESTAMP_STRUCT> ParseTimestampText(std::string_view strText) {
    // Reads a run of exactly nDigits digits (at least nDigits for the year).
    auto number = [&](std::size_t nDigits, bool bMore, long& nValue) {
        std::size_t nCount = 0;
        nValue = 0;
        while (nCount < strText.size() && strText[nCount] >= '0' && strText[nCount] <= '9' && nCount < 9) {
            nValue = nValue * 10 + (strText[nCount] - '0');
            ++nCount;
        }
        if (nCount < nDigits || (!bMore && nCount != nDigits)) return false;
        strText.remove_prefix(nCount);
        return true;
    };
    auto separator = [&](char ch) {
        if (strText.empty() || strText.front() != ch) return false;
        strText.remove_prefix(1);
        return true;
    };
    long nYear, nMonth, nDay, nHour, nMinute, nSecond;
    if (!number(4, true, nYear) || !separator('-') || !number(2, false, nMonth) || !separator('-') ||
        !number(2, false, nDay) || !separator(' ') || !number(2, false, nHour) || !separator(':') ||
        !number(2, false, nMinute) || !separator(':') || !number(2, false, nSecond)) {
        return std::nullopt;
    }
    long nFraction = 0;
    if (separator('.') && !number(1, true, nFraction)) return std::nullopt;
    const bool bBC = strText == " BC";
    if (!strText.empty() && !bBC) return std::nullopt;
    if (nYear < 1 || nYear > 32767 || nMonth < 1 || nMonth > 12 || nDay < 1 || nDay > 31 || nHour > 23 ||
        nMinute > 59 || nSecond > 60) {
        return std::nullopt;
    }
    SQL_TIMESTAMP_STRUCT timestamp{};
    timestamp.year = static_cast<SQLSMALLINT>(bBC ? -nYear : nYear);
    timestamp.month = static_cast<SQLUSMALLINT>(nMonth);
    timestamp.day = static_cast<SQLUSMALLINT>(nDay);
    timestamp.hour = static_cast<SQLUSMALLINT>(nHour);
    timestamp.minute = static_cast<SQLUSMALLINT>(nMinute);
    timestamp.second = static_cast<SQLUSMALLINT>(nSecond);
    return timestamp;
}

std::u16string IntegerText(long nValue) {
    return Format("%ld", nValue);
}
