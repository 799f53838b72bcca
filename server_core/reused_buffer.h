// A buffer of the calling thread lent to one sender at a time and reused by
// the next, so a message costs no allocation once the buffer has grown to its
// size; a sender that asks while it is lent (none does today) gets one of its
// own. What a very large message grew it to is given back when the loan ends.
//
//   ReusedBuffer<std::string, struct WireTextBuffer> loan(4 << 20);
//   std::string& bytes = loan.Get();
#pragma once

#include <cstddef>

namespace nerlo {

// Tag: a type of the user's own, so that each user has its own buffer per thread.
template <class Buffer, class Tag>
class ReusedBuffer {
  public:
    explicit ReusedBuffer(size_t keptCapacity) : kept_(keptCapacity), lent_(!InUse()) {
        if (lent_) InUse() = true;
    }
    ~ReusedBuffer() {
        if (!lent_) return;
        if (Shared().capacity() > kept_) Buffer().swap(Shared());
        InUse() = false;
    }
    ReusedBuffer(const ReusedBuffer&) = delete;
    ReusedBuffer& operator=(const ReusedBuffer&) = delete;

    Buffer& Get() { return lent_ ? Shared() : own_; }

  private:
    static Buffer& Shared() {
        thread_local Buffer buffer;
        return buffer;
    }
    static bool& InUse() {
        thread_local bool inUse = false;
        return inUse;
    }

    size_t kept_;
    bool lent_;
    Buffer own_;
};

}  // namespace nerlo
