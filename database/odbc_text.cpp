/*
 * Turns text buffers filled by the driver into UTF-16 strings: wide ones are copied up to their
 * terminator, byte ones decoded with the character set named in the environment.
 */
#include "odbc_text.h"

#include <cstdlib>

#include "text/code_page.h"

std::u16string FromSqlWide(const SQLWCHAR* pBuffer, std::size_t nCapacity) {
    std::size_t nLength = 0;
    while (nLength < nCapacity && pBuffer[nLength] != 0) ++nLength;
    return std::u16string(reinterpret_cast<const char16_t*>(pBuffer), nLength);
}

std::string DriverCharset() {
    const char* pCharset = std::getenv("NERLO_DB_CHARSET");
    return pCharset && *pCharset ? pCharset : "UTF-8";
}

std::u16string DecodeDriverText(std::string_view bytes) {
    // Without a NUL, find returns npos and substr keeps all the bytes.
    bytes = bytes.substr(0, bytes.find('\0'));
    if (bytes.empty()) return {};
    return nerlo::DecodeCodePage(bytes, DriverCharset());
}
