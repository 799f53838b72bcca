// The per-thread event loop behind np_PumpMessages and the npx_ watch calls.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/runtime/npx.h"
#include "platform/runtime/post_queue.h"

namespace nerlo::runtime {

class Loop {
  public:
    // A loop with its epoll set, eventfd and timerfd, or nullptr (errno set by
    // the call that failed) when one of them cannot be made, as when the
    // process is out of descriptors.
    static std::unique_ptr<Loop> Create();
    ~Loop();
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    uint64_t Watch(int fd, NPX_IOPROC proc, void* context);
    void Unwatch(uint64_t id);
    void SetPending(uint64_t id);
    void Pause(uint64_t id, uint32_t ms);
    bool Owns(uint64_t id) const { return watches_.contains(id); }
    // False when no pump is dispatching or the watch is not this loop's.
    bool FlushAfterDispatch(uint64_t id);
    void SetWriteInterest(uint64_t id, bool on);
    void SetDeadline(uint64_t id, uint32_t tick);
    void ClearDeadline(uint64_t id);

    int Pump(int timeoutMs);
    void Run();
    void Quit();
    int Fd() const { return epollFd_; }
    const std::shared_ptr<PostQueue>& Posts() const { return posts_; }

  private:
    Loop() = default;
    bool Open();

    struct WatchEntry {
        int fd;
        NPX_IOPROC proc;
        void* context;
        bool paused;
        bool pending;   // queued in pending_
        bool flushing;  // queued in flushes_
        bool writeInterest;
        bool hasDeadline;       // listed in deadlines_
        uint32_t deadlineTick;  // npx_GetTickCount() value it fires at
        int64_t resumeAt;       // MonotonicMs() when a paused watch resumes
    };
    struct ReadyWatch {
        uint64_t id;
        uint32_t events;
    };
    int WaitTimeout(int timeoutMs) const;
    void CollectReady(int timeoutMs, std::vector<ReadyWatch>& batch);
    // Moves the pending watches into batch (merged with the polled ones).
    void TakePending(std::vector<ReadyWatch>& batch);
    int Dispatch(const std::vector<ReadyWatch>& batch);
    void DeliverFlushes();
    // Adds the watches whose deadline has passed to batch, with NPX_DEADLINE.
    void TakeDueDeadlines(std::vector<ReadyWatch>& batch);
    // The descriptor's epoll interest from its entry (paused, write interest).
    void ApplyInterest(uint64_t id, const WatchEntry& entry);
    // Batch vectors are kept for reuse, one per nesting level of Pump.
    std::vector<ReadyWatch> TakeBatchBuffer();
    void ReturnBatchBuffer(std::vector<ReadyWatch> batch);
    void ResumeDueWatches();
    void ArmResumeTimer();
    void Wake();

    int epollFd_ = -1;
    int wakeFd_ = -1;   // eventfd: posts, pending watches, quit
    int timerFd_ = -1;  // timerfd: resumes paused watches
    std::shared_ptr<PostQueue> posts_;
    std::unordered_map<uint64_t, WatchEntry> watches_;
    std::vector<uint64_t> pending_;
    std::vector<uint64_t> flushes_;    // watches that get NPX_FLUSH when the pump has delivered its posts
    std::vector<uint64_t> deadlines_;  // watches with a deadline (entries cleared since are skipped)
    std::vector<std::vector<ReadyWatch>> spareBatches_;
    int depth_ = 0;  // nesting of Pump calls that are dispatching
    bool quit_ = false;
};

// The calling thread's loop, created on first use; nullptr once the thread is
// ending (errno EINVAL), or while its loop cannot be made (errno from the failed
// call; a later call tries again).
Loop* ThisThreadLoop();

}  // namespace nerlo::runtime
