#include "platform/runtime/post_queue.h"

#include <unistd.h>
#include <cstdlib>
#include <utility>

namespace nerlo::runtime {

void FreeUndelivered(const PostedMessage& message) {
    if (message.ownsBlock) std::free(reinterpret_cast<void*>(message.lParam));
}

PostQueue::~PostQueue() {
    Close();
}

bool PostQueue::Push(PostedMessage message) {
    // The wake is written under the lock: once Close() returned, the owning loop
    // closes the eventfd, and a late write could reach a descriptor reusing its number.
    // One wake per drain is enough: the eventfd stays readable until the loop reads it.
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    message.seq = nextSeq_++;
    queue_.push_back(message);
    if (!(ownerDrainAhead_ && std::this_thread::get_id() == owner_)) WriteWakeLocked();
    return true;
}

void PostQueue::WriteWakeLocked() {
    if (wakeWritten_) return;
    uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof one);
    wakeWritten_ = true;
}

bool PostQueue::SetOwnerDrainAhead(bool drainAhead) {
    std::lock_guard lock(mutex_);
    return std::exchange(ownerDrainAhead_, drainAhead);
}

void PostQueue::WakeIfQueued() {
    std::lock_guard lock(mutex_);
    if (!closed_ && !queue_.empty()) WriteWakeLocked();
}

void PostQueue::DrainWake() {
    std::lock_guard lock(mutex_);
    uint64_t value;
    (void)!read(wakeFd_, &value, sizeof value);
    wakeWritten_ = false;
}

std::optional<PostedMessage> PostQueue::PopUpTo(uint64_t lastSeq) {
    std::lock_guard lock(mutex_);
    if (queue_.empty() || queue_.front().seq > lastSeq) return std::nullopt;
    PostedMessage message = queue_.front();
    queue_.pop_front();
    return message;
}

uint64_t PostQueue::LastSeq() {
    std::lock_guard lock(mutex_);
    return nextSeq_ - 1;
}

bool PostQueue::Empty() {
    std::lock_guard lock(mutex_);
    return queue_.empty();
}

void PostQueue::Close() {
    std::deque<PostedMessage> left;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        left.swap(queue_);
    }
    for (const PostedMessage& message : left) FreeUndelivered(message);
}

}  // namespace nerlo::runtime
