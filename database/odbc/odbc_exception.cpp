/*
 * Gives the catcher of a database error its text, cut to a buffer or as an alert.
 */
#include "database/odbc/odbc_exception.h"

#include <algorithm>

#include "database/odbc/odbc_alert.h"

bool CDBException::GetErrorMessage(char16_t* buffer, std::size_t nMaxChars) const {
    if (buffer == nullptr || nMaxChars == 0) return false;
    // One place stays for the terminator: nMaxChars 4 copies at most 3.
    const std::size_t nLength = std::min(m_strError.size(), nMaxChars - 1);
    std::copy_n(m_strError.data(), nLength, buffer);
    buffer[nLength] = u'\0';
    return !m_strError.empty();
}

void CDBException::ReportError() const {
    ShowDatabaseAlert(m_strError, NP_ICON_WARNING);
}
