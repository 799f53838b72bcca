// A host window on this thread's loop that keeps a copy of every message and
// block it receives (the block is freed as a host frees it).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "nerlo/platform.h"

namespace nerlo::test {

// One message as the window received it; the block is copied byte for byte (wParam bytes).
struct HostMessage {
    uint32_t message;
    uintptr_t wParam;
    std::vector<unsigned char> block;
};

class HostWindow {
  public:
    // onMessage, when given, sees each message right after it was recorded,
    // still inside the window procedure (a host's reaction to the event).
    explicit HostWindow(std::function<void(const HostMessage&)> onMessage = {});
    ~HostWindow();
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    NP_HWND hwnd() const { return hwnd_; }
    const std::vector<HostMessage>& messages() const { return messages_; }
    size_t Count(uint32_t message) const;
    void Clear() { messages_.clear(); }

  private:
    static void Proc(NP_HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam, void* context);
    std::function<void(const HostMessage&)> onMessage_;
    NP_HWND hwnd_;
    std::vector<HostMessage> messages_;
};

// The block of a message as the event structure Block; a size other than the
// structure's fails the test (the missing bytes read as zero).
template <class Block>
Block BlockAs(const HostMessage& received) {
    Block block{};
    EXPECT_EQ(received.block.size(), sizeof block) << "message " << received.message;
    std::memcpy(&block, received.block.data(), std::min(sizeof block, received.block.size()));
    return block;
}

}  // namespace nerlo::test
