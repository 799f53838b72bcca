// How a column value is fetched (by its SQL type) and written as text.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <optional>
#include <string>

// Fetch type of an SQL type; none for types read as empty text (DATE, TIME, GUID, ...).
std::optional<SQLSMALLINT> SQLTypeToCType(SQLSMALLINT nSQLType);

// Fixed-size fetch types: the driver hands the whole value to the first SQLGetData.
bool IsFixedSizeCType(SQLSMALLINT nCType);

// Receiving storage of one fixed-size value while it is read.
union FixedValue {
    int32_t nBit;  // SQL_C_BIT writes one byte; the rest stays zero
    unsigned char nTinyInt;
    SQLSMALLINT nShort;
    SQLINTEGER nLong;
    SQLREAL fFloat;
    SQLDOUBLE fDouble;
    SQL_TIMESTAMP_STRUCT timestamp;
};

// Bytes the driver may write for a fixed-size fetch type (the BufferLength of the read).
SQLLEN FixedValueLength(SQLSMALLINT nCType);

// Text of a fixed-size value: "TRUE"/"FALSE", the byte as one character, "%d",
// "%ld", "%f", "%lf", or "%d/%d/%d %d:%d:%d" without the fraction.
std::u16string FixedValueText(SQLSMALLINT nCType, const FixedValue& value);

// "%ld" of a 32-bit integer.
std::u16string IntegerText(long nValue);
