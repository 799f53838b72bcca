/*
 * Chooses how a column is fetched and turns fetched values into text. FetchTypeOf maps the SQL
 * type to the C type handed to SQLGetData, and FixedValueLength separates values that fit a
 * FixedValue from character and binary data. Fixed values become text in AppendFixedValueText.
 * ParseTimestampText works the other way, from driver text to a timestamp, which
 * ReadTimestampAsText then passes to the same formatter. The functions keep no state and make no
 * driver calls.
 */
#include "database/odbc/odbc_value.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>

#include "database/odbc/fixed_point_text.h"
#include "platform/text/utf.h"

namespace nerlo {

namespace {

constexpr SQLSMALLINT kDriverLargeObject = -99;

// Appends the characters of an ASCII text, widened in place (appending the
// char range itself would first build a temporary wide string).
void AppendAscii(std::u16string& strText, const char* pBegin, const char* pEnd) {
    const std::size_t nStart = strText.size();
    strText.resize(nStart + static_cast<std::size_t>(pEnd - pBegin));
    std::copy(pBegin, pEnd, strText.begin() + static_cast<std::ptrdiff_t>(nStart));
}

// Appends the decimal digits of an integer (what "%d", "%ld", "%u" and "%lu" write).
template <class Integer>
void AppendDecimal(std::u16string& strText, Integer nValue) {
    // Room for any 64-bit integer, which needs at most 20 characters with its sign. std::to_chars
    // writes no terminator, so result.ptr marks the end.
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, nValue);
    AppendAscii(strText, digits, result.ptr);
}

// Appends "%f" of the C locale whatever locale the host or a driver set: six
// decimals and a decimal point.
void AppendFixedPoint(std::u16string& strText, double value) {
    char text[kFixedPointTextCapacity];
    AppendAscii(strText, text, WriteFixedPoint(value, text));
}

}  // namespace

// A type not listed gives none, which FetchTypeOf turns into 0 and GetFieldValue into empty text.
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
        // Exact numbers and 64-bit integers travel as characters, so no digit is lost in a double
        // or a 32-bit integer.
        case SQL_NUMERIC:
        case SQL_DECIMAL:
        case SQL_BIGINT:
            return SQL_C_CHAR;
        default:
            return std::nullopt;
    }
}

// The other types pass unchanged: SQL_TINYINT is already fetched unsigned, and SQL_BIGINT comes as
// text.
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

// An unsigned SQL_INTEGER goes from SQL_C_SLONG to SQL_C_ULONG, so 4294967295 does not come out as
// -1.
SQLSMALLINT FetchTypeOf(SQLSMALLINT nSQLType, bool bUnsigned) {
    const std::optional<SQLSMALLINT> nCType = SQLTypeToCType(nSQLType);
    if (!nCType) return 0;
    return bUnsigned ? UnsignedCType(*nCType) : *nCType;
}

bool IsFixedSizeCType(SQLSMALLINT nCType) {
    return FixedValueLength(nCType) > 0;
}

// The result also classifies the type: 0 sends GetFieldValue to the variable-length read. A type
// added here needs a case in AppendFixedValueText as well, or its values give empty text.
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

void AppendFixedValueText(SQLSMALLINT nCType, const FixedValue& value, std::u16string& strOut) {
    switch (nCType) {
        case SQL_C_BIT:
            strOut += value.nBit != 0 ? u"TRUE" : u"FALSE";
            break;
        // The byte becomes one character with that code: 65 gives "A", not "65".
        case SQL_C_UTINYINT:
            strOut += static_cast<char16_t>(value.nTinyInt);
            break;
        case SQL_C_SSHORT:
            AppendDecimal(strOut, static_cast<int>(value.nShort));
            break;
        case SQL_C_SLONG:
            AppendDecimal(strOut, static_cast<long>(value.nLong));
            break;
        case SQL_C_USHORT:
            AppendDecimal(strOut, static_cast<unsigned>(value.nUShort));
            break;
        case SQL_C_ULONG:
            AppendDecimal(strOut, static_cast<unsigned long>(value.nULong));
            break;
        case SQL_C_FLOAT:
            AppendFixedPoint(strOut, static_cast<double>(value.fFloat));
            break;
        case SQL_C_DOUBLE:
            AppendFixedPoint(strOut, value.fDouble);
            break;
        case SQL_C_TIMESTAMP: {
            // "%d/%d/%d %d:%d:%d", written at once
            const SQL_TIMESTAMP_STRUCT& t = value.timestamp;
            // Fields are not padded and the fraction is left out: 2024-03-05 07:08:09 becomes
            // "2024/3/5 7:8:9". The 16-bit fields and five separators need at most 36 of the 48
            // characters.
            const int fields[] = {t.year, t.month, t.day, t.hour, t.minute, t.second};
            const char separators[] = {'/', '/', ' ', ':', ':'};
            char text[48];
            char* pEnd = text;
            for (size_t i = 0; i < std::size(fields); ++i) {
                if (i > 0) *pEnd++ = separators[i - 1];
                pEnd = std::to_chars(pEnd, text + sizeof text, fields[i]).ptr;
            }
            AppendAscii(strOut, text, pEnd);
            break;
        }
        default:
            break;
    }
}

// Accepts year-month-day hour:minute:second, then an optional fraction and an optional " BC". Each
// step removes what it matched from the front of strText, so the remainder shows whether anything
// unexpected follows.
std::optional<SQL_TIMESTAMP_STRUCT> ParseTimestampText(std::string_view strText) {
    // Reads a run of exactly nDigits digits (at least nDigits for the year).
    auto number = [&](std::size_t nDigits, bool bMore, long& nValue) {
        std::size_t nCount = 0;
        nValue = 0;
        // Stopping at nine digits keeps the value within a 32-bit long. A tenth digit stays in
        // strText and fails the next match.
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
    long nYear = 0;
    long nMonth = 0;
    long nDay = 0;
    long nHour = 0;
    long nMinute = 0;
    long nSecond = 0;
    // The || chain stops at the first mismatch, and its order is the order of the text, since each
    // call consumes its part.
    if (!number(4, true, nYear) || !separator('-') || !number(2, false, nMonth) || !separator('-') ||
        !number(2, false, nDay) || !separator(' ') || !number(2, false, nHour) || !separator(':') ||
        !number(2, false, nMinute) || !separator(':') || !number(2, false, nSecond)) {
        return std::nullopt;
    }
    long nFraction = 0;
    // A point must be followed by a digit. The fraction is only checked for form; the timestamp's
    // own fraction stays 0.
    if (separator('.') && !number(1, true, nFraction)) return std::nullopt;
    const bool bBC = strText == " BC";
    if (!strText.empty() && !bBC) return std::nullopt;
    // "0000-00-00 00:00:00" has the right form but is rejected here for its year 0. The upper year
    // limit is what SQLSMALLINT holds, and second 60 admits a leap second.
    if (nYear < 1 || nYear > 32767 || nMonth < 1 || nMonth > 12 || nDay < 1 || nDay > 31 || nHour > 23 ||
        nMinute > 59 || nSecond > 60) {
        return std::nullopt;
    }
    SQL_TIMESTAMP_STRUCT timestamp{};
    // "0044-03-15 00:00:00 BC" is stored as year -44 and later written as "-44/3/15 0:0:0".
    timestamp.year = static_cast<SQLSMALLINT>(bBC ? -nYear : nYear);
    timestamp.month = static_cast<SQLUSMALLINT>(nMonth);
    timestamp.day = static_cast<SQLUSMALLINT>(nDay);
    timestamp.hour = static_cast<SQLUSMALLINT>(nHour);
    timestamp.minute = static_cast<SQLUSMALLINT>(nMinute);
    timestamp.second = static_cast<SQLUSMALLINT>(nSecond);
    return timestamp;
}

std::u16string IntegerText(long nValue) {
    std::u16string strText;
    AppendDecimal(strText, nValue);
    return strText;
}

}  // namespace nerlo
