#include "database/odbc/odbc_text.h"

#include <langinfo.h>
#include <strings.h>

#include <cstdlib>

#include "platform/text/code_page.h"

std::u16string FromSqlWide(const SQLWCHAR* pBuffer, std::size_t nCapacity) {
    std::size_t nLength = 0;
    while (nLength < nCapacity && pBuffer[nLength] != 0) ++nLength;
    return std::u16string(reinterpret_cast<const char16_t*>(pBuffer), nLength);
}

std::string DriverCharset() {
    const char* pCharset = std::getenv("NERLO_DB_CHARSET");
    return pCharset && *pCharset ? pCharset : "UTF-8";
}

bool IsUtf8CharsetName(const char* pName) {
    return pName != nullptr && (strcasecmp(pName, "UTF-8") == 0 || strcasecmp(pName, "UTF8") == 0);
}

void AppendDriverText(std::string_view bytes, const std::string& strCharset, bool bUtf8, std::u16string& strOut) {
    bytes = bytes.substr(0, bytes.find('\0'));
    if (bytes.empty()) return;
    if (bUtf8) {
        // ASCII, the usual case, is widened as it is read.
        const std::size_t nStart = strOut.size();
        strOut.resize(nStart + bytes.size());
        std::size_t i = 0;
        while (i < bytes.size() && (bytes[i] & 0x80) == 0) {
            strOut[nStart + i] = static_cast<char16_t>(bytes[i]);
            ++i;
        }
        if (i == bytes.size()) return;
        strOut.resize(nStart);
    }
    strOut += nerlo::DecodeCodePage(bytes, strCharset);
}

namespace {

// One UTF-8 LC_CTYPE per thread, made on first use and freed with the thread.
class ThreadUtf8Locale {
  public:
    ~ThreadUtf8Locale() {
        if (locale_ != nullptr) freelocale(locale_);
    }
    locale_t Get() {
        if (locale_ == nullptr) {
            const locale_t base = duplocale(LC_GLOBAL_LOCALE);
            if (base != nullptr) {
                locale_ = newlocale(LC_CTYPE_MASK, "C.UTF-8", base);
                if (locale_ == nullptr) freelocale(base);
            }
        }
        return locale_;
    }

  private:
    locale_t locale_ = nullptr;
};

// The locale a switch of this thread replaced; null while none is in force.
thread_local locale_t t_hostLocale = nullptr;

}  // namespace

ScopedDriverCType::ScopedDriverCType(bool bUtf8Charset) {
    // nl_langinfo answers for the calling thread's locale.
    if (!bUtf8Charset || IsUtf8CharsetName(nl_langinfo(CODESET))) return;
    thread_local ThreadUtf8Locale utf8;
    const locale_t target = utf8.Get();
    if (target == nullptr) return;
    previous_ = uselocale(target);
    outer_host_ = t_hostLocale;
    if (t_hostLocale == nullptr) t_hostLocale = previous_;
}

ScopedDriverCType::~ScopedDriverCType() {
    if (previous_ == nullptr) return;
    uselocale(previous_);
    t_hostLocale = outer_host_;
}

HostLocaleScope::HostLocaleScope() {
    if (t_hostLocale != nullptr) driver_ = uselocale(t_hostLocale);
}

HostLocaleScope::~HostLocaleScope() {
    if (driver_ != nullptr) uselocale(driver_);
}
