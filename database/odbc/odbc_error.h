// How ODBC failures travel in the library: the return-code rule and the first
// diagnostic record of a handle, the database error raised inside the library
// and caught by the interface object, and the message boxes shown to the user.
#pragma once

#include <sql.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "nerlo/platform.h"

namespace nerlo {

// SQL_SUCCESS and SQL_SUCCESS_WITH_INFO; everything else, SQL_NO_DATA included, fails.
constexpr bool OdbcSucceeded(SQLRETURN nRetCode) {
    return nRetCode == SQL_SUCCESS || nRetCode == SQL_SUCCESS_WITH_INFO;
}

struct OdbcDiagRecord {
    std::u16string strState;  // five-character SQLSTATE
    std::u16string strMessage;
};

// SQLGetDiagRecW record 1 (SQLSTATE of 6 characters, message of at most 510);
// none when the handle is null or the driver manager holds no record.
std::optional<OdbcDiagRecord> ReadFirstDiagRecord(SQLSMALLINT nHandleType, SQLHANDLE hHandle);

// Shows strText with the icon (NP_ICON_ERROR, NP_ICON_WARNING) and the library's caption.
void ShowDatabaseAlert(std::u16string_view strText, uint32_t nIconType);

class CDBException : public std::exception {
  public:
    CDBException(SQLRETURN nRetCode, std::u16string strError) : retCode_(nRetCode), error_(std::move(strError)) {}

    const char* what() const noexcept override { return "database error"; }

    // Copies the error text into buffer (at most nMaxChars - 1 characters and a
    // terminating zero). False when there is no room or no text.
    bool GetErrorMessage(char16_t* buffer, std::size_t nMaxChars) const;
    // Shows the error text in an OK alert with the warning icon.
    void ReportError() const;

    SQLRETURN RetCode() const { return retCode_; }
    const std::u16string& ErrorText() const { return error_; }

  private:
    SQLRETURN retCode_;
    std::u16string error_;
};

}  // namespace nerlo
