// The messages a load run sends, built once and shared by every thread: a few
// variants of the payload (the same text started at different points of a
// cycle of letters and digits), each already framed, and masked for WebSocket,
// so sending is one system call and checking an echo is one comparison.
// Message n uses variant n mod Variants(), so a dropped, doubled or reordered
// echo does not match.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bench/load/load_options.h"

namespace nerlo::bench {

class MessageSet {
  public:
    MessageSet(Protocol protocol, size_t size, int width);

    // The bytes sent for message sequence number n.
    std::span<const uint8_t> Wire(uint64_t n) const {
        return {wire_.data() + (n % variants_) * wireLength_, wireLength_};
    }
    // The payload expected back for message n.
    const uint8_t* Payload(uint64_t n) const { return pattern_.data() + n % variants_; }
    size_t Size() const { return size_; }

  private:
    size_t size_;
    size_t variants_;
    size_t wireLength_ = 0;
    std::vector<uint8_t> pattern_;
    std::vector<uint8_t> wire_;
};

}  // namespace nerlo::bench
