// A growable byte buffer with a read and a write end that never zero-fills:
// the baseline servers' receive and send queues.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace nerlo::bench {

class ByteBuffer {
  public:
    uint8_t* Data() { return bytes_.get() + start_; }
    size_t Size() const { return end_ - start_; }
    bool Empty() const { return start_ == end_; }
    void Consume(size_t n) {
        start_ += n;
        if (start_ == end_) start_ = end_ = 0;
    }
    // Room for at least n more bytes after the held ones; returns where they go.
    uint8_t* Reserve(size_t n) {
        if (capacity_ - end_ >= n) return bytes_.get() + end_;
        const size_t held = Size();
        if (capacity_ - held >= n && start_ > 0) {
            std::memmove(bytes_.get(), bytes_.get() + start_, held);
        } else {
            size_t capacity = capacity_ ? capacity_ * 2 : 64 * 1024;
            while (capacity - held < n) capacity *= 2;
            std::unique_ptr<uint8_t[]> grown(new uint8_t[capacity]);
            if (held) std::memcpy(grown.get(), bytes_.get() + start_, held);
            bytes_ = std::move(grown);
            capacity_ = capacity;
        }
        start_ = 0;
        end_ = held;
        return bytes_.get() + end_;
    }
    size_t Room() const { return capacity_ - end_; }
    void Commit(size_t n) { end_ += n; }
    void Append(const void* data, size_t n) {
        std::memcpy(Reserve(n), data, n);
        Commit(n);
    }

  private:
    std::unique_ptr<uint8_t[]> bytes_;
    size_t capacity_ = 0;
    size_t start_ = 0;
    size_t end_ = 0;
};

}  // namespace nerlo::bench
