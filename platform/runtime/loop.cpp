// One epoll set per thread. Descriptor watches are keyed by ids that are never
// reused, so an event fetched for a watch that an earlier handler of the same
// batch removed (or whose descriptor a new accept reused) finds nothing.
// Posts from other threads wake the loop through an eventfd, once per drain;
// the loop's own posts and pending watches need no wake while it dispatches,
// since it runs them before it polls again. Paused watches resume through a
// timerfd, which also wakes the loop for the earliest watch deadline. The
// epoll descriptor itself is the loop fd
// a foreign main loop polls.
#include "platform/runtime/loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>

#include "platform/runtime/clock.h"
#include "platform/runtime/host_windows.h"

namespace nerlo::runtime {
namespace {

constexpr uint64_t kWakeId = 0;  // watch ids start at 1
constexpr uint64_t kTimerId = UINT64_MAX;
constexpr int kMaxEvents = 256;
// Rounds of pending watches one pump runs before it returns to the poll: a
// reader that takes one part of its buffered input per notification goes on
// without a wake, and a peer with a long burst cannot hold the loop for good.
constexpr int kPendingRounds = 64;

std::atomic<uint64_t> g_nextWatchId{1};

uint32_t ToWatchBits(uint32_t epollBits) {
    uint32_t bits = 0;
    if (epollBits & EPOLLIN) bits |= NPX_READABLE;
    if (epollBits & EPOLLOUT) bits |= NPX_WRITABLE;
    if (epollBits & EPOLLERR) bits |= NPX_ERROR;
    if (epollBits & (EPOLLHUP | EPOLLRDHUP)) bits |= NPX_HANGUP;
    return bits;
}

bool AddToEpoll(int epollFd, int fd, uint64_t id) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = id;
    return epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event) == 0;
}

void CloseIfOpen(int fd) {
    if (fd >= 0) close(fd);
}

}  // namespace

std::unique_ptr<Loop> Loop::Create() {
    std::unique_ptr<Loop> loop(new Loop());
    if (!loop->Open()) return nullptr;  // the destructor closes what was made; errno is the failed call's
    return loop;
}

// A loop without any of its descriptors would poll nothing and lose every post.
bool Loop::Open() {
    epollFd_ = epoll_create1(EPOLL_CLOEXEC);
    if (epollFd_ < 0) return false;
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) return false;
    timerFd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timerFd_ < 0) return false;
    if (!AddToEpoll(epollFd_, wakeFd_, kWakeId) || !AddToEpoll(epollFd_, timerFd_, kTimerId)) return false;
    posts_ = std::make_shared<PostQueue>(wakeFd_);
    return true;
}

Loop::~Loop() {
    if (posts_) posts_->Close();
    const int savedErrno = errno;  // Create reports the failed call's error, not a close's
    CloseIfOpen(timerFd_);
    CloseIfOpen(wakeFd_);
    CloseIfOpen(epollFd_);
    errno = savedErrno;
}

uint64_t Loop::Watch(int fd, NPX_IOPROC proc, void* context) {
    uint64_t id = g_nextWatchId.fetch_add(1);
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.u64 = id;
    if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) != 0) return 0;
    watches_.emplace(id, WatchEntry{.fd = fd,
                                    .proc = proc,
                                    .context = context,
                                    .paused = false,
                                    .pending = false,
                                    .flushing = false,
                                    .writeInterest = false,
                                    .hasDeadline = false,
                                    .deadlineTick = 0,
                                    .resumeAt = 0});
    return id;
}

void Loop::Unwatch(uint64_t id) {
    auto it = watches_.find(id);
    if (it == watches_.end()) return;
    epoll_ctl(epollFd_, EPOLL_CTL_DEL, it->second.fd, nullptr);
    watches_.erase(it);
}

void Loop::SetPending(uint64_t id) {
    auto it = watches_.find(id);
    if (it == watches_.end() || it->second.pending) return;
    it->second.pending = true;
    pending_.push_back(id);
    // A pump that is dispatching runs the pending watches before it returns.
    if (depth_ == 0) Wake();
}

bool Loop::FlushAfterDispatch(uint64_t id) {
    if (depth_ == 0) return false;
    auto it = watches_.find(id);
    if (it == watches_.end()) return false;
    if (!it->second.flushing) {
        it->second.flushing = true;
        flushes_.push_back(id);
    }
    return true;
}

void Loop::SetWriteInterest(uint64_t id, bool on) {
    auto it = watches_.find(id);
    if (it == watches_.end() || it->second.writeInterest == on) return;
    it->second.writeInterest = on;
    ApplyInterest(id, it->second);
}

void Loop::ApplyInterest(uint64_t id, const WatchEntry& entry) {
    epoll_event event{};
    event.data.u64 = id;
    if (!entry.paused) event.events = EPOLLIN | EPOLLRDHUP | (entry.writeInterest ? EPOLLOUT : 0u);
    epoll_ctl(epollFd_, EPOLL_CTL_MOD, entry.fd, &event);
}

void Loop::SetDeadline(uint64_t id, uint32_t tick) {
    auto it = watches_.find(id);
    if (it == watches_.end()) return;
    if (!it->second.hasDeadline) deadlines_.push_back(id);
    it->second.hasDeadline = true;
    it->second.deadlineTick = tick;
    ArmResumeTimer();
}

void Loop::ClearDeadline(uint64_t id) {
    auto it = watches_.find(id);
    if (it != watches_.end()) it->second.hasDeadline = false;
}

void Loop::TakeDueDeadlines(std::vector<ReadyWatch>& batch) {
    if (deadlines_.empty()) return;
    const uint32_t now = npx_GetTickCount();
    bool fired = false;
    std::erase_if(deadlines_, [&](uint64_t id) {
        auto it = watches_.find(id);
        if (it == watches_.end() || !it->second.hasDeadline) return true;
        if (static_cast<int32_t>(now - it->second.deadlineTick) < 0) return false;
        it->second.hasDeadline = false;
        batch.push_back({id, NPX_DEADLINE});
        fired = true;
        return true;
    });
    if (fired) ArmResumeTimer();
}

void Loop::DeliverFlushes() {
    // A flush handler may ask for another flush: it comes in a later round of this loop.
    while (!flushes_.empty()) {
        std::vector<uint64_t> due;
        due.swap(flushes_);
        for (uint64_t id : due) {
            auto it = watches_.find(id);  // an earlier handler may have removed it
            if (it == watches_.end()) continue;
            it->second.flushing = false;
            it->second.proc(it->second.context, NPX_FLUSH);
        }
    }
}

void Loop::Pause(uint64_t id, uint32_t ms) {
    auto it = watches_.find(id);
    if (it == watches_.end()) return;
    it->second.paused = true;
    ApplyInterest(id, it->second);
    it->second.resumeAt = MonotonicMs() + ms;
    ArmResumeTimer();
}

void Loop::ArmResumeTimer() {
    int64_t now = MonotonicMs();
    int64_t wait = -1;
    for (const auto& [id, entry] : watches_) {
        if (!entry.paused) continue;
        int64_t left = std::max<int64_t>(entry.resumeAt - now, 1);
        if (wait < 0 || left < wait) wait = left;
    }
    const uint32_t nowTick = npx_GetTickCount();
    for (uint64_t id : deadlines_) {
        auto it = watches_.find(id);
        if (it == watches_.end() || !it->second.hasDeadline) continue;
        int64_t left = std::max<int64_t>(static_cast<int32_t>(it->second.deadlineTick - nowTick), 1);
        if (wait < 0 || left < wait) wait = left;
    }
    itimerspec timer{};
    if (wait > 0) {
        timer.it_value.tv_sec = wait / 1000;
        timer.it_value.tv_nsec = (wait % 1000) * 1000000;
    }
    timerfd_settime(timerFd_, 0, &timer, nullptr);
}

void Loop::ResumeDueWatches() {
    uint64_t expirations;
    (void)!read(timerFd_, &expirations, sizeof expirations);
    int64_t now = MonotonicMs();
    for (auto& [id, entry] : watches_) {
        if (!entry.paused || entry.resumeAt > now) continue;
        entry.paused = false;
        ApplyInterest(id, entry);
    }
    ArmResumeTimer();
}

void Loop::Wake() {
    uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof one);
}

int Loop::WaitTimeout(int timeoutMs) const {
    // A quit is seen by Run between pumps; it must not keep later pumps from waiting.
    if (!pending_.empty() || !posts_->Empty()) return 0;
    return timeoutMs < 0 ? -1 : timeoutMs;
}

void Loop::CollectReady(int timeoutMs, std::vector<ReadyWatch>& batch) {
    epoll_event events[kMaxEvents];
    int count = epoll_wait(epollFd_, events, kMaxEvents, WaitTimeout(timeoutMs));
    if (count < 0) count = 0;  // EINTR: dispatch what is already queued
    for (int i = 0; i < count; ++i) {
        uint64_t id = events[i].data.u64;
        if (id == kWakeId) {
            posts_->DrainWake();
        } else if (id == kTimerId) {
            ResumeDueWatches();
        } else {
            batch.push_back({id, ToWatchBits(events[i].events)});
        }
    }
    TakeDueDeadlines(batch);
    TakePending(batch);
}

void Loop::TakePending(std::vector<ReadyWatch>& batch) {
    const size_t polled = batch.size();
    for (uint64_t id : pending_) {
        auto watch = watches_.find(id);
        if (watch == watches_.end()) continue;
        watch->second.pending = false;
        auto end = batch.begin() + static_cast<std::ptrdiff_t>(polled);
        auto it = std::find_if(batch.begin(), end, [id](const ReadyWatch& r) { return r.id == id; });
        if (it != end) {
            it->events |= NPX_PENDING;
        } else {
            batch.push_back({id, NPX_PENDING});
        }
    }
    pending_.clear();
}

int Loop::Dispatch(const std::vector<ReadyWatch>& batch) {
    int dispatched = 0;
    for (const ReadyWatch& ready : batch) {
        auto it = watches_.find(ready.id);  // an earlier handler may have removed it
        if (it == watches_.end() || it->second.paused) continue;
        NPX_IOPROC proc = it->second.proc;
        void* context = it->second.context;
        proc(context, ready.events);
        ++dispatched;
    }
    return dispatched;
}

int Loop::Pump(int timeoutMs) {
    // A pump nested in a handler: what the outer round's handlers queued leaves
    // before this one waits, not when the handler returns.
    if (depth_ > 0) DeliverFlushes();
    std::vector<ReadyWatch> batch = TakeBatchBuffer();
    CollectReady(timeoutMs, batch);
    ++depth_;
    // Posts made by the handlers below are delivered by this pump: they need no wake.
    const bool outerDrainAhead = posts_->SetOwnerDrainAhead(true);
    int dispatched = Dispatch(batch);
    for (int round = 0; round < kPendingRounds && !pending_.empty(); ++round) {
        batch.clear();
        TakePending(batch);
        dispatched += Dispatch(batch);
    }
    // Messages posted from here on (by the window procedures) wait for the next pump.
    uint64_t lastSeq = posts_->LastSeq();
    posts_->SetOwnerDrainAhead(outerDrainAhead);
    while (std::optional<PostedMessage> message = posts_->PopUpTo(lastSeq)) {
        DeliverMessage(*message);
        ++dispatched;
    }
    DeliverFlushes();
    --depth_;
    // Work left for the next pump keeps the loop fd readable for a host that polls it.
    if (!pending_.empty()) Wake();
    posts_->WakeIfQueued();
    ReturnBatchBuffer(std::move(batch));
    return dispatched;
}

std::vector<Loop::ReadyWatch> Loop::TakeBatchBuffer() {
    if (spareBatches_.empty()) return {};
    std::vector<ReadyWatch> batch = std::move(spareBatches_.back());
    spareBatches_.pop_back();
    return batch;
}

void Loop::ReturnBatchBuffer(std::vector<ReadyWatch> batch) {
    batch.clear();
    spareBatches_.push_back(std::move(batch));
}

void Loop::Run() {
    // A quit ends only the innermost running loop.
    quit_ = false;
    while (!quit_) Pump(-1);
    quit_ = false;
}

void Loop::Quit() {
    quit_ = true;
    Wake();
}

namespace {

// Set when the thread's loop has been destroyed at thread exit; a trivially
// destructible flag stays readable for sockets that are torn down later still.
thread_local bool t_loopEnded = false;

struct LoopHolder {
    std::unique_ptr<Loop> loop;
    ~LoopHolder() {
        loop.reset();
        t_loopEnded = true;
    }
};
thread_local LoopHolder t_holder;

}  // namespace

Loop* ThisThreadLoop() {
    if (t_loopEnded) {
        errno = EINVAL;
        return nullptr;
    }
    if (!t_holder.loop) t_holder.loop = Loop::Create();
    return t_holder.loop.get();
}

}  // namespace nerlo::runtime

using nerlo::runtime::Loop;
using nerlo::runtime::ThisThreadLoop;

extern "C" {

int np_PumpMessages(int timeoutMs) {
    Loop* loop = ThisThreadLoop();
    return loop ? loop->Pump(timeoutMs) : 0;
}
void np_RunMessageLoop(void) {
    if (Loop* loop = ThisThreadLoop()) loop->Run();
}
void np_PostQuitMessage(void) {
    if (Loop* loop = ThisThreadLoop()) loop->Quit();
}
int np_GetLoopFd(void) {
    Loop* loop = ThisThreadLoop();
    return loop ? loop->Fd() : -1;
}

uint64_t npx_WatchFd(int fd, NPX_IOPROC proc, void* context) {
    if (!proc) {
        errno = EINVAL;
        return 0;
    }
    Loop* loop = ThisThreadLoop();
    return loop ? loop->Watch(fd, proc, context) : 0;
}
void npx_UnwatchFd(uint64_t watchId) {
    if (Loop* loop = ThisThreadLoop()) loop->Unwatch(watchId);
}
void npx_SetPending(uint64_t watchId) {
    if (Loop* loop = ThisThreadLoop()) loop->SetPending(watchId);
}
void npx_PauseWatch(uint64_t watchId, uint32_t ms) {
    if (Loop* loop = ThisThreadLoop()) loop->Pause(watchId, ms);
}
int npx_WatchOnThisThread(uint64_t watchId) {
    Loop* loop = ThisThreadLoop();
    return loop && loop->Owns(watchId) ? 1 : 0;
}
int npx_FlushAfterDispatch(uint64_t watchId) {
    Loop* loop = ThisThreadLoop();
    return loop && loop->FlushAfterDispatch(watchId) ? 1 : 0;
}
void npx_SetWriteInterest(uint64_t watchId, int on) {
    if (Loop* loop = ThisThreadLoop()) loop->SetWriteInterest(watchId, on != 0);
}
void npx_SetDeadline(uint64_t watchId, uint32_t tick) {
    if (Loop* loop = ThisThreadLoop()) loop->SetDeadline(watchId, tick);
}
void npx_ClearDeadline(uint64_t watchId) {
    if (Loop* loop = ThisThreadLoop()) loop->ClearDeadline(watchId);
}

}  // extern "C"
