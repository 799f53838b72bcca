#include "platform/support/system.h"

#include <sys/random.h>
#include <unistd.h>
#include <climits>
#include <cstring>

#include "platform/text/utf.h"

namespace nerlo {

std::string ExecutablePath() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

std::string ExecutableDir() {
    std::string path = ExecutablePath();
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::u16string ErrorText(int code) {
    char buffer[256];
    const char* text = strerror_r(code, buffer, sizeof buffer);  // GNU form
    return Utf8ToUtf16(text ? text : "");
}

namespace {

// xoshiro256**: fast, 256 bits of state, seeded once per thread from the
// kernel. The bits name received messages inside this process; nobody outside
// needs to be kept from guessing them, so no system call per key is spent.
class KeyBits {
  public:
    KeyBits() {
        size_t got = 0;
        auto* bytes = reinterpret_cast<uint8_t*>(state_);
        while (got < sizeof state_) {
            ssize_t n = getrandom(bytes + got, sizeof state_ - got, 0);
            if (n > 0) got += static_cast<size_t>(n);
        }
        if ((state_[0] | state_[1] | state_[2] | state_[3]) == 0) state_[0] = 1;  // the one state it cannot leave
    }
    uint64_t Next() {
        const uint64_t result = Rotate(state_[1] * 5, 7) * 9;
        const uint64_t t = state_[1] << 17;
        state_[2] ^= state_[0];
        state_[3] ^= state_[1];
        state_[1] ^= state_[2];
        state_[0] ^= state_[3];
        state_[2] ^= t;
        state_[3] = Rotate(state_[3], 45);
        return result;
    }

  private:
    static uint64_t Rotate(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    uint64_t state_[4];
};

}  // namespace

Guid NewGuid() {
    thread_local KeyBits t_bits;
    uint8_t bytes[16];
    const uint64_t high = t_bits.Next();
    const uint64_t low = t_bits.Next();
    std::memcpy(bytes, &high, 8);
    std::memcpy(bytes + 8, &low, 8);
    Guid guid;
    std::memcpy(&guid.data1, bytes, 4);
    std::memcpy(&guid.data2, bytes + 4, 2);
    std::memcpy(&guid.data3, bytes + 6, 2);
    std::memcpy(guid.data4, bytes + 8, 8);
    guid.data3 = static_cast<uint16_t>((guid.data3 & 0x0FFF) | 0x4000);   // version 4
    guid.data4[0] = static_cast<uint8_t>((guid.data4[0] & 0x3F) | 0x80);  // RFC 4122 variant
    return guid;
}

}  // namespace nerlo
