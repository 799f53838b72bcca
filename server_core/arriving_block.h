// The block a received message is read into, grown as its bytes arrive: a
// length the peer only claims costs at most the first part until the bytes are
// there, and each growth doubles what is held, up to the claimed length. A
// complete block holds the length's bytes and a NUL byte after them, as the
// received-data store keeps it.
//
//   ArrivingBlock block;
//   if (!block.Start(length)) ...no memory...
//   const size_t room = block.RoomAt(pos);   // 0: the growth was refused (the session ends)
//   receive up to room bytes at block.At(pos) ...
//   HeapBlock message = block.Take();        // once pos reached length
#pragma once

#include <algorithm>
#include <cstddef>

#include "server_core/heap_block.h"

namespace nerlo {

class ArrivingBlock {
  public:
    // What a new block holds at first: enough for most messages in one piece.
    static constexpr size_t kFirstPartBytes = 64 * 1024;

    // A block for length bytes, its first part allocated (zero-filled); false
    // when even that is refused (the block stays empty).
    bool Start(size_t length) {
        const size_t first = std::min(length, kFirstPartBytes);
        block_ = AllocZeroed(first + 1);
        length_ = block_ ? length : 0;
        held_ = block_ ? first : 0;
        return static_cast<bool>(block_);
    }

    // Room for the next receive at pos (below the length), growing the block
    // when pos reached what it holds; 0 when that growth is refused, the block
    // and its bytes then stay as they were.
    size_t RoomAt(size_t pos) {
        if (pos < held_) return held_ - pos;
        const size_t next = std::min(length_, std::max(held_ * 2, kFirstPartBytes));
        if (next <= held_ || !Reallocate(block_, next + 1)) return 0;
        held_ = next;
        block_[held_] = 0;
        return held_ - pos;
    }
    // Room at pos in what the block holds now, without growing it.
    size_t HeldFrom(size_t pos) const { return pos < held_ ? held_ - pos : 0; }
    // The size the next growth asks for, for the failure's log line.
    size_t NextSize() const { return std::min(length_, std::max(held_ * 2, kFirstPartBytes)) + 1; }

    uint8_t* At(size_t pos) const { return block_.get() + pos; }
    // The block with its bytes and the NUL after them; this one is empty after.
    HeapBlock Take() {
        length_ = held_ = 0;
        return std::move(block_);
    }
    void Reset() {
        block_.reset();
        length_ = held_ = 0;
    }
    explicit operator bool() const { return static_cast<bool>(block_); }

  private:
    HeapBlock block_;
    size_t length_ = 0;
    size_t held_ = 0;  // bytes the block has room for, not counting the NUL
};

}  // namespace nerlo
