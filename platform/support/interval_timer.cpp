/*
 * Drives OnTimer from a timerfd watched by the thread's loop: Start arms and watches it, Dispatch
 * turns its expirations into calls, and Stop undoes both.
 */
#include "platform/support/interval_timer.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include "platform/runtime/npx.h"

namespace nerlo {

IntervalTimer::~IntervalTimer() {
    Stop();
}

bool IntervalTimer::Start(uint32_t periodMs) {
    Stop();
    if (periodMs == 0) return false;
    fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd_ < 0) return false;
    itimerspec period{};
    period.it_interval.tv_sec = static_cast<time_t>(periodMs / 1000);
    // The remainder keeps tv_nsec below one second, as timerfd_settime requires: 1500 ms gives 1 s
    // and 500000000 ns.
    period.it_interval.tv_nsec = static_cast<long>(periodMs % 1000) * 1000000;
    // The first expiration comes one full period after Start; a zero it_value would leave the
    // timer disarmed.
    period.it_value = period.it_interval;
    watch_ = timerfd_settime(fd_, 0, &period, nullptr) == 0 ? npx_WatchFd(fd_, &IntervalTimer::Dispatch, this) : 0;
    if (watch_ == 0) Stop();
    return watch_ != 0;
}

void IntervalTimer::Stop() {
    // Unwatched before the close, since the kernel may reuse the descriptor number at once.
    if (watch_ != 0) npx_UnwatchFd(watch_);
    watch_ = 0;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

void IntervalTimer::Dispatch(void* context, uint32_t /*events*/) {
    auto* timer = static_cast<IntervalTimer*>(context);
    uint64_t expirations = 0;
    // Expirations missed while the thread was busy count as one call.
    if (read(timer->fd_, &expirations, sizeof expirations) != static_cast<ssize_t>(sizeof expirations)) return;
    timer->OnTimer();
}

}  // namespace nerlo
