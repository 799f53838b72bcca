#include "database/odbc/odbc_text.h"

#include <cstdint>
#include <cstdlib>

#include "platform/text/ascii_runs.h"
#include "platform/text/code_page.h"

namespace nerlo {

std::u16string FromSqlWide(const SQLWCHAR* pBuffer, std::size_t nCapacity) {
    std::size_t nLength = 0;
    while (nLength < nCapacity && pBuffer[nLength] != 0) ++nLength;
    return std::u16string(reinterpret_cast<const char16_t*>(pBuffer), nLength);
}

std::string DriverCharset() {
    const char* pCharset = std::getenv("NERLO_DB_CHARSET");
    return pCharset && *pCharset ? pCharset : "UTF-8";
}

namespace {

// ASCII text widened to strOut, a vector step at a time through the converters'
// ASCII kernels; false, with strOut untouched, when a byte is not ASCII.
bool AppendAsciiWidened(std::string_view bytes, std::u16string& strOut) {
    const std::size_t nStart = strOut.size();
    strOut.resize(nStart + bytes.size());
    char16_t* pOut = strOut.data() + nStart;
    const auto* pIn = reinterpret_cast<const uint8_t*>(bytes.data());
    for (std::size_t i = ascii_runs::InUse().widen(pIn, bytes.size(), pOut); i < bytes.size(); ++i) {
        if ((pIn[i] & 0x80) != 0) {
            strOut.resize(nStart);
            return false;
        }
        pOut[i] = pIn[i];
    }
    return true;
}

}  // namespace

void AppendDriverText(std::string_view bytes, const std::string& strCharset, bool bUtf8, std::u16string& strOut) {
    bytes = bytes.substr(0, bytes.find('\0'));
    if (bytes.empty()) return;
    // ASCII, the usual case, is widened directly.
    if (bUtf8 && AppendAsciiWidened(bytes, strOut)) return;
    strOut += DecodeCodePage(bytes, strCharset);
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

void ScopedDriverCType::SwitchToUtf8() {
    thread_local ThreadUtf8Locale utf8;
    const locale_t target = utf8.Get();
    if (target == nullptr) return;
    previous_ = uselocale(target);
    outerHost_ = t_hostLocale;
    if (t_hostLocale == nullptr) t_hostLocale = previous_;
}

void ScopedDriverCType::Restore() {
    uselocale(previous_);
    t_hostLocale = outerHost_;
}

HostLocaleScope::HostLocaleScope() {
    if (t_hostLocale != nullptr) driver_ = uselocale(t_hostLocale);
}

HostLocaleScope::~HostLocaleScope() {
    if (driver_ != nullptr) uselocale(driver_);
}

}  // namespace nerlo
