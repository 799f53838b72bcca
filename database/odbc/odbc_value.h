// How a column value is fetched (by its SQL type) and written as text.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <optional>
#include <string>
#include <string_view>

namespace nerlo {

// Fetch type of an SQL type; none for types read as empty text (DATE, TIME, GUID, ...).
std::optional<SQLSMALLINT> SQLTypeToCType(SQLSMALLINT nSQLType);

// The fetch type of an unsigned column's numbers: SQL_C_USHORT and SQL_C_ULONG
// in place of the signed 16- and 32-bit types; any other type as it is.
SQLSMALLINT UnsignedCType(SQLSMALLINT nCType);

// The fetch type of a column's values: SQLTypeToCType, with UnsignedCType for an
// unsigned column; 0 for none.
SQLSMALLINT FetchTypeOf(SQLSMALLINT nSQLType, bool bUnsigned);

// Fixed-size fetch types: the driver hands the whole value to the first SQLGetData.
bool IsFixedSizeCType(SQLSMALLINT nCType);

// Receiving storage of one fixed-size value while it is read.
union FixedValue {
    int32_t nBit;  // SQL_C_BIT writes one byte; the rest stays zero
    unsigned char nTinyInt;
    SQLSMALLINT nShort;
    SQLUSMALLINT nUShort;
    SQLINTEGER nLong;
    SQLUINTEGER nULong;
    SQLREAL fFloat;
    SQLDOUBLE fDouble;
    SQL_TIMESTAMP_STRUCT timestamp;
};

// Bytes the driver may write for a fixed-size fetch type (the BufferLength of the read).
SQLLEN FixedValueLength(SQLSMALLINT nCType);

// Text of a fixed-size value: "TRUE"/"FALSE", the byte as one character, "%d",
// "%ld", "%u", "%lu", "%f", "%lf", or "%d/%d/%d %d:%d:%d" without the fraction.
// Appended to strOut.
void AppendFixedValueText(SQLSMALLINT nCType, const FixedValue& value, std::u16string& strOut);

// The fields of a timestamp's text "YYYY-MM-DD hh:mm:ss[.fraction][ BC]" (a BC
// year negative, as the driver gives it); none for a text that is not a valid
// date and time, such as the driver's "0000-00-00 00:00:00" for a value it
// cannot convert.
std::optional<SQL_TIMESTAMP_STRUCT> ParseTimestampText(std::string_view strText);

// "%ld" of a 32-bit integer.
std::u16string IntegerText(long nValue);

}  // namespace nerlo
