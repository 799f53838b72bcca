#include "database/odbc/odbc_error.h"

#include <sqlucode.h>

#include <algorithm>

#include "database/odbc/odbc_text.h"
#include "platform/runtime/npx.h"

namespace nerlo {

std::optional<OdbcDiagRecord> ReadFirstDiagRecord(SQLSMALLINT nHandleType, SQLHANDLE hHandle) {
    if (hHandle == SQL_NULL_HANDLE) return std::nullopt;
    SQLWCHAR state[6] = {};
    SQLINTEGER nNativeError = 0;
    SQLWCHAR message[510] = {};
    SQLSMALLINT nMessageLength = 0;
    SQLRETURN nRetCode = SQLGetDiagRecW(nHandleType, hHandle, 1, state, &nNativeError, message,
                                        static_cast<SQLSMALLINT>(std::size(message)), &nMessageLength);
    // A handle without a record answers SQL_NO_DATA, which ends here as an empty optional.
    if (!OdbcSucceeded(nRetCode)) return std::nullopt;
    return OdbcDiagRecord{FromSqlWide(state, std::size(state)), FromSqlWide(message, std::size(message))};
}

void ShowDatabaseAlert(std::u16string_view strText, uint32_t nIconType) {
    const std::u16string text(strText);
    const HostLocaleScope hostLocale;  // the host's handler runs under the host's locale
    npx_Alert(text.c_str(), u"NerloDatabase", nIconType);
}

bool CDBException::GetErrorMessage(char16_t* buffer, std::size_t nMaxChars) const {
    if (buffer == nullptr || nMaxChars == 0) return false;
    // Leaves one place for the null: 2000 characters with room for 1024 are cut to 1023.
    const std::size_t nLength = std::min(error_.size(), nMaxChars - 1);
    std::copy_n(error_.data(), nLength, buffer);
    buffer[nLength] = u'\0';
    // Tells whether there was a text, not whether it fitted; a shortened one gives true as well.
    return !error_.empty();
}

void CDBException::ReportError() const {
    ShowDatabaseAlert(error_, NP_ICON_WARNING);
}

}  // namespace nerlo
