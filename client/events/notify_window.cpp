#include "client/events/notify_window.h"

#include <atomic>
#include <csignal>
#include <iostream>
#include <memory>
#include <stdexcept>

namespace nerlo::host {
namespace {

// Set by the signal handler on whichever thread takes the signal, read by the
// pumps of every server thread: an atomic, which a volatile sig_atomic_t is not
// across threads. Lock-free, so that the handler stays async-signal-safe.
std::atomic<bool> g_stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void RequestStop(int) {
    g_stopRequested.store(true, std::memory_order_relaxed);
}

struct BlockRelease {
    void operator()(void* block) const { np_FreeBlock(block); }
};

}  // namespace

NotifyWindow::NotifyWindow(Handler handler) : handler_(std::move(handler)) {
    hwnd_ = np_CreateWindow(&NotifyWindow::Proc, this);
    if (!hwnd_) throw std::runtime_error("cannot create the notify window");
}

NotifyWindow::~NotifyWindow() {
    np_DestroyWindow(hwnd_);
}

void NotifyWindow::Proc(NP_HWND, uint32_t msg, uintptr_t wParam, intptr_t lParam, void* context) {
    auto* self = static_cast<NotifyWindow*>(context);
    // Only the event messages carry a block; anything else is reported without touching lParam.
    std::unique_ptr<void, BlockRelease> block(IsServerEventMessage(msg) ? reinterpret_cast<void*>(lParam) : nullptr);
    try {
        self->handler_(DecodeServerEvent(msg, wParam, block.get()));
    } catch (const std::exception& error) {
        std::cerr << "nerlo-host: event handler failed: " << error.what() << '\n';
    }
}

void CatchStopSignals() {
    struct sigaction action = {};
    action.sa_handler = &RequestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void PumpUntilStopped(const std::function<bool()>& done) {
    while (!g_stopRequested.load(std::memory_order_relaxed) && !(done && done())) np_PumpMessages(200);
}

}  // namespace nerlo::host
