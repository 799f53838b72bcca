// Description of one result column, as the driver reported it.
#pragma once

#include <cstdint>
#include <string>

namespace nerlo {

class FieldInfo {
  public:
    FieldInfo() = default;
    FieldInfo(int32_t nColumnSize, int16_t nSQLType, std::u16string strTypeName, std::u16string strFieldName)
        : m_nColumnSize(nColumnSize),
          m_nSQLType(nSQLType),
          m_strTypeName(std::move(strTypeName)),
          m_strFieldName(std::move(strFieldName)) {}

    int32_t m_nColumnSize = 1;
    // Driver's SQL type; SQL_NUMERIC when the type name is NUMBER in any case.
    int16_t m_nSQLType = 0;
    std::u16string m_strTypeName;
    std::u16string m_strFieldName;
    // The driver reports the column's numbers as unsigned (SQL_DESC_UNSIGNED).
    bool isUnsigned_ = false;
    // The C type its values are fetched as, chosen once when the column is
    // described (0: none, the values read as empty text).
    int16_t fetchType_ = 0;
};

}  // namespace nerlo
