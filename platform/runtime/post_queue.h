// Messages posted to the windows of one thread. Any thread pushes; the owning
// thread pops in posting order, bounded by a sequence number so that a batch
// never takes messages posted while it runs.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "nerlo/platform.h"

namespace nerlo::runtime {

struct PostedMessage {
    uint64_t seq;
    NP_HWND hwnd;
    uint32_t msg;
    uintptr_t wParam;
    intptr_t lParam;
    bool ownsBlock;  // lParam is a block to free when it cannot be delivered
};

class PostQueue {
  public:
    // Made on the owning thread, with the eventfd that wakes its loop.
    explicit PostQueue(int wakeFd) : wakeFd_(wakeFd), owner_(std::this_thread::get_id()) {}
    ~PostQueue();
    PostQueue(const PostQueue&) = delete;
    PostQueue& operator=(const PostQueue&) = delete;

    // False when the owning loop is gone (the caller frees what it owns).
    bool Push(PostedMessage message);
    std::optional<PostedMessage> PopUpTo(uint64_t lastSeq);
    uint64_t LastSeq();
    bool Empty();
    // Called by the owning loop when the eventfd polled readable: reads it, so
    // that the next push writes it again.
    void DrainWake();
    // While set, the owning loop is dispatching and drains the queue before it
    // polls again, so the owning thread's own pushes write no wake. Returns the
    // previous value (pumps nest).
    bool SetOwnerDrainAhead(bool drainAhead);
    // Writes the wake if messages wait and none is written yet.
    void WakeIfQueued();
    // The owning loop ends: later pushes fail, queued blocks are freed.
    void Close();

  private:
    void WriteWakeLocked();

    std::mutex mutex_;
    std::deque<PostedMessage> queue_;
    uint64_t nextSeq_ = 1;
    bool closed_ = false;
    bool wakeWritten_ = false;  // the eventfd holds a wake not yet drained
    bool ownerDrainAhead_ = false;
    int wakeFd_;
    const std::thread::id owner_;
};

void FreeUndelivered(const PostedMessage& message);

}  // namespace nerlo::runtime
