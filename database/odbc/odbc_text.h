// Text crossing the driver manager: UTF-16 in the wide calls, and the 8-bit
// character set in which drivers deliver SQL_C_CHAR data.
#pragma once

#include <sql.h>

#include <langinfo.h>
#include <locale.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace nerlo {

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "the driver manager's wide calls must be UTF-16");

// A text as the SQLWCHAR* argument of a wide call (NUL-terminated by the string).
inline SQLWCHAR* ToSqlWide(const std::u16string& strText) {
    return reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(strText.c_str()));
}

// The characters of a text as the SQLWCHAR* argument of a call that takes their count.
inline SQLWCHAR* SqlWideData(std::u16string_view strText) {
    return reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(strText.data()));
}

// The text in a buffer of nCapacity units filled by a wide call, up to its first zero.
std::u16string FromSqlWide(const SQLWCHAR* pBuffer, std::size_t nCapacity);

// Character set of SQL_C_CHAR data: $NERLO_DB_CHARSET (an iconv name), UTF-8 when
// unset or empty. The drivers deliver their client character set, UTF-8 here.
std::string DriverCharset();

// Whether an iconv name names UTF-8. Inline and by hand: every value read asks
// this of the thread's codeset.
inline bool IsUtf8CharsetName(const char* pName) {
    auto letter = [](char ch, char lower) { return (ch | 0x20) == lower; };
    if (pName == nullptr || !letter(pName[0], 'u') || !letter(pName[1], 't') || !letter(pName[2], 'f')) return false;
    const char* pRest = pName[3] == '-' ? pName + 4 : pName + 3;
    return pRest[0] == '8' && pRest[1] == '\0';
}

// 8-bit driver text up to its first zero byte, decoded from strCharset (an iconv
// name; bUtf8 tells it names UTF-8, whose ASCII-only texts are widened directly).
// Appended to strOut.
void AppendDriverText(std::string_view bytes, const std::string& strCharset, bool bUtf8, std::u16string& strOut);

// Drivers convert SQL_C_CHAR data to the character set of the calling thread's
// LC_CTYPE (psqlODBC refuses non-ASCII text under the C locale). While it lives,
// the thread runs under a UTF-8 LC_CTYPE when the driver charset is UTF-8
// (bUtf8Charset) and the thread's locale is not; the process locale is never touched.
class ScopedDriverCType {
  public:
    // Inline: the usual thread already runs under UTF-8 and costs one nl_langinfo
    // (which answers for the calling thread's locale).
    explicit ScopedDriverCType(bool bUtf8Charset) {
        if (bUtf8Charset && !IsUtf8CharsetName(nl_langinfo(CODESET))) SwitchToUtf8();
    }
    ~ScopedDriverCType() {
        if (previous_ != nullptr) Restore();
    }
    ScopedDriverCType(const ScopedDriverCType&) = delete;
    ScopedDriverCType& operator=(const ScopedDriverCType&) = delete;

  private:
    friend class HostLocaleScope;
    void SwitchToUtf8();
    void Restore();
    locale_t previous_ = nullptr;   // set only while switched
    locale_t outerHost_ = nullptr;  // the host locale of an enclosing switch
};

// While it lives, a thread that a ScopedDriverCType switched runs under the
// locale it had before, so that the host's handlers (alerts) see the host's
// locale; the switch is made again afterwards.
class HostLocaleScope {
  public:
    HostLocaleScope();
    ~HostLocaleScope();
    HostLocaleScope(const HostLocaleScope&) = delete;
    HostLocaleScope& operator=(const HostLocaleScope&) = delete;

  private:
    locale_t driver_ = nullptr;  // set only while the host's locale is back
};

}  // namespace nerlo
