// The database error raised inside the library and caught by the interface object.
#pragma once

#include <sql.h>

#include <cstddef>
#include <exception>
#include <string>

class CDBException : public std::exception {
  public:
    CDBException(SQLRETURN nRetCode, std::u16string strError) : m_nRetCode(nRetCode), m_strError(std::move(strError)) {}

    const char* what() const noexcept override { return "database error"; }

    // Copies the error text into buffer (at most nMaxChars - 1 characters and a
    // terminating zero). False when there is no room or no text.
    bool GetErrorMessage(char16_t* buffer, std::size_t nMaxChars) const;
    // Shows the error text in an OK alert with the warning icon.
    void ReportError() const;

    SQLRETURN m_nRetCode;
    std::u16string m_strError;
};
