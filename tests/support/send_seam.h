// Helpers for tests that replace the platform socket's send call
// (SocketCalls::send): byte counts of a write and a real write cut short.
#pragma once

#include <sys/uio.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "platform/support/async_socket.h"

namespace nerlo::test {

inline size_t PartsLength(const iovec* parts, int count) {
    size_t total = 0;
    for (int i = 0; i < count; ++i) total += parts[i].iov_len;
    return total;
}

// The real write of at most budget bytes of the parts.
inline ssize_t RealSendAtMost(int fd, const iovec* parts, int count, size_t budget) {
    std::vector<iovec> cut;
    for (int i = 0; i < count && budget > 0; ++i) {
        const size_t take = std::min(budget, parts[i].iov_len);
        cut.push_back({parts[i].iov_base, take});
        budget -= take;
    }
    return RealSocketCalls().send(fd, cut.data(), static_cast<int>(cut.size()));
}

}  // namespace nerlo::test
