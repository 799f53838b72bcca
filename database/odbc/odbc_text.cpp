#include "database/odbc/odbc_text.h"

#include <cstdlib>
#include <cstring>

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

namespace {

// Sixteen bytes at a time: what the ASCII test and the widening work on.
typedef unsigned char ByteBlock __attribute__((vector_size(16)));
typedef char16_t WideBlock __attribute__((vector_size(32)));

// ASCII text widened to strOut; false, with strOut untouched, when a byte is not ASCII.
bool AppendAsciiWidened(std::string_view bytes, std::u16string& strOut) {
    const std::size_t nBlocks = bytes.size() / sizeof(ByteBlock);
    ByteBlock highBits{};
    for (std::size_t i = 0; i < nBlocks; ++i) {
        ByteBlock block;
        std::memcpy(&block, bytes.data() + i * sizeof block, sizeof block);
        highBits |= block;
    }
    unsigned char nHighBits = 0;
    for (std::size_t i = 0; i < sizeof highBits; ++i) nHighBits |= highBits[i];
    for (std::size_t i = nBlocks * sizeof(ByteBlock); i < bytes.size(); ++i) nHighBits |= bytes[i];
    if ((nHighBits & 0x80) != 0) return false;

    const std::size_t nStart = strOut.size();
    strOut.resize(nStart + bytes.size());
    char16_t* pOut = strOut.data() + nStart;
    for (std::size_t i = 0; i < nBlocks; ++i) {
        ByteBlock block;
        std::memcpy(&block, bytes.data() + i * sizeof block, sizeof block);
        const WideBlock wide = __builtin_convertvector(block, WideBlock);
        std::memcpy(pOut + i * sizeof block, &wide, sizeof wide);
    }
    for (std::size_t i = nBlocks * sizeof(ByteBlock); i < bytes.size(); ++i) {
        pOut[i] = static_cast<unsigned char>(bytes[i]);
    }
    return true;
}

}  // namespace

void AppendDriverText(std::string_view bytes, const std::string& strCharset, bool bUtf8, std::u16string& strOut) {
    bytes = bytes.substr(0, bytes.find('\0'));
    if (bytes.empty()) return;
    // ASCII, the usual case, is widened directly.
    if (bUtf8 && AppendAsciiWidened(bytes, strOut)) return;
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

void ScopedDriverCType::SwitchToUtf8() {
    thread_local ThreadUtf8Locale utf8;
    const locale_t target = utf8.Get();
    if (target == nullptr) return;
    previous_ = uselocale(target);
    outer_host_ = t_hostLocale;
    if (t_hostLocale == nullptr) t_hostLocale = previous_;
}

void ScopedDriverCType::Restore() {
    uselocale(previous_);
    t_hostLocale = outer_host_;
}

HostLocaleScope::HostLocaleScope() {
    if (t_hostLocale != nullptr) driver_ = uselocale(t_hostLocale);
}

HostLocaleScope::~HostLocaleScope() {
    if (driver_ != nullptr) uselocale(driver_);
}
