// Fuzz input layout shared by the targets: the first byte chooses how many
// bytes each receive hands out (1 to 64), the rest is what the peer sends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace nerlo::fuzzing {

struct PeerBytes {
    size_t chunk;
    std::string_view bytes;
};

inline PeerBytes SplitInput(const uint8_t* data, size_t size) {
    if (size == 0) return {1, {}};
    return {static_cast<size_t>(data[0] % 64) + 1, {reinterpret_cast<const char*>(data + 1), size - 1}};
}

}  // namespace nerlo::fuzzing
