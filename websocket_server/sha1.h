// CSha1: incremental SHA-1 (FIPS 180-4) whose result is 40 lowercase hex digits.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace nerlo {

class CSha1 {
  public:
    CSha1() { Reset(); }

    // Appends bytes to the message; every full 64-byte block is compressed at once.
    void Update(std::span<const uint8_t> bytes);
    // The digest as 40 lowercase hex digits; the calculator starts a new message afterwards.
    std::string Final();

  private:
    void Reset();
    void Compress(const uint8_t* block);

    std::array<uint32_t, 5> chain_{};
    std::array<uint8_t, 64> pending_{};
    size_t pendingLength_ = 0;
    uint64_t blockCount_ = 0;
};

}  // namespace nerlo
