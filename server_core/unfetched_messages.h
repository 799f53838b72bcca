// How many of a session's received messages wait in the store for the host to
// fetch them. Each stored message holds a mark that counts it until it is
// fetched or discarded, also when the session is gone by then. A reply sent
// while more of the peer's messages wait can go out with the replies to them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

namespace nerlo {

class UnfetchedMessages {
  public:
    class Mark {
      public:
        Mark() = default;
        explicit Mark(std::shared_ptr<std::atomic<int32_t>> count) : count_(std::move(count)) {
            if (count_) count_->fetch_add(1, std::memory_order_relaxed);
        }
        Mark(Mark&& other) noexcept = default;
        Mark& operator=(Mark&& other) noexcept {
            Mark(std::move(other)).Swap(*this);
            return *this;
        }
        Mark(const Mark&) = delete;
        Mark& operator=(const Mark&) = delete;
        ~Mark() {
            if (count_) count_->fetch_sub(1, std::memory_order_relaxed);
        }

      private:
        void Swap(Mark& other) noexcept { count_.swap(other.count_); }
        std::shared_ptr<std::atomic<int32_t>> count_;
    };

    // A mark for one more stored message; it counts nothing when the counter
    // cannot be made (then replies simply go out at once).
    Mark MarkOne() {
        if (!count_) {
            try {
                count_ = std::make_shared<std::atomic<int32_t>>(0);
            } catch (const std::bad_alloc&) {
                return Mark();
            }
        }
        return Mark(count_);
    }
    bool Any() const { return count_ && count_->load(std::memory_order_relaxed) > 0; }

  private:
    std::shared_ptr<std::atomic<int32_t>> count_;  // made with the first message
};

}  // namespace nerlo
