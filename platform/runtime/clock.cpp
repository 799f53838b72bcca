// Tick count, sleep and local time, with the test override that drives every
// library of the process at once.
#include <atomic>
#include <ctime>
#include <mutex>
#include <optional>

#include "platform/runtime/clock.h"
#include "platform/runtime/npx.h"

namespace nerlo::runtime {

int64_t MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace nerlo::runtime

namespace {

std::atomic<int64_t> g_tickOffset{0};
std::mutex g_localTimeMutex;
std::optional<NPX_SYSTEMTIME> g_localTimeOverride;
// Read before the mutex, so the clock of a process without a test override takes no lock.
std::atomic<bool> g_localTimeOverridden{false};

// The broken-down local time of the second last read on this thread. localtime_r
// takes the C library's time-zone lock, which serialised the log lines of every
// instance; it runs once a second per thread now (the zone is read only once
// per process either way).
struct LocalSecond {
    time_t second = -1;
    tm local{};
};
thread_local LocalSecond t_localSecond;

}  // namespace

extern "C" {

uint32_t npx_GetTickCount(void) {
    return static_cast<uint32_t>(nerlo::runtime::MonotonicMs() + g_tickOffset.load());
}

void npx_Sleep(uint32_t ms) {
    timespec wait{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
    while (nanosleep(&wait, &wait) != 0) {
    }
}

void npx_GetLocalTime(NPX_SYSTEMTIME* out) {
    if (g_localTimeOverridden.load(std::memory_order_acquire)) {
        std::lock_guard lock(g_localTimeMutex);
        if (g_localTimeOverride) {
            *out = *g_localTimeOverride;
            return;
        }
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    LocalSecond& cached = t_localSecond;
    if (cached.second != now.tv_sec) {
        localtime_r(&now.tv_sec, &cached.local);
        cached.second = now.tv_sec;
    }
    const tm& local = cached.local;
    out->wYear = static_cast<uint16_t>(local.tm_year + 1900);
    out->wMonth = static_cast<uint16_t>(local.tm_mon + 1);
    out->wDayOfWeek = static_cast<uint16_t>(local.tm_wday);
    out->wDay = static_cast<uint16_t>(local.tm_mday);
    out->wHour = static_cast<uint16_t>(local.tm_hour);
    out->wMinute = static_cast<uint16_t>(local.tm_min);
    out->wSecond = static_cast<uint16_t>(local.tm_sec);
    out->wMilliseconds = static_cast<uint16_t>(now.tv_nsec / 1000000);
}

void npx_SetTickOffsetForTesting(int64_t offsetMs) {
    g_tickOffset.store(offsetMs);
}

void npx_SetLocalTimeForTesting(const NPX_SYSTEMTIME* timeOrNull) {
    std::lock_guard lock(g_localTimeMutex);
    if (timeOrNull) {
        g_localTimeOverride = *timeOrNull;
    } else {
        g_localTimeOverride.reset();
    }
    g_localTimeOverridden.store(timeOrNull != nullptr, std::memory_order_release);
}

}  // extern "C"
