/*
 * Copies each message and its block into an owned record, frees the block, and only then runs the
 * optional reaction. The window holds a raw pointer to its HostWindow as context, so that object
 * must stay at one address until the destructor has destroyed the window.
 */
#include "tests/support/host_window.h"

#include <utility>

namespace nerlo::test {

HostWindow::HostWindow(std::function<void(const HostMessage&)> onMessage)
    : onMessage_(std::move(onMessage)), hwnd_(np_CreateWindow(&HostWindow::Proc, this)) {}

HostWindow::~HostWindow() {
    np_DestroyWindow(hwnd_);
}

void HostWindow::Proc(NP_HWND, uint32_t msg, uintptr_t wParam, intptr_t lParam, void* context) {
    auto* self = static_cast<HostWindow*>(context);
    auto* block = reinterpret_cast<unsigned char*>(lParam);
    HostMessage received{msg, wParam, {}};
    // wParam is the block's length in bytes, and the copy has to be taken before the free below. A
    // message without a block is recorded with an empty vector.
    if (block) received.block.assign(block, block + wParam);
    np_FreeBlock(block);
    self->messages_.push_back(std::move(received));
    // A copy: the reaction may pump and so record more messages.
    if (self->onMessage_) self->onMessage_(HostMessage(self->messages_.back()));
}

size_t HostWindow::Count(uint32_t message) const {
    size_t count = 0;
    for (const HostMessage& m : messages_) count += m.message == message ? 1 : 0;
    return count;
}

}  // namespace nerlo::test
