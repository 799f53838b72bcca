// CNTcpCommData: one received message waiting in a control object's TranMap
// until the host fetches it with GetData: the bytes plus one NUL byte, copied
// from the receiver's buffer or taken over with the receiver's block.
#pragma once

#include <cstdint>
#include <string_view>

#include "server_core/heap_block.h"
#include "server_core/unfetched_messages.h"

namespace nerlo {

class CNTcpCommData {
  public:
    CNTcpCommData() = default;
    virtual ~CNTcpCommData() = default;
    CNTcpCommData(const CNTcpCommData&) = delete;
    CNTcpCommData& operator=(const CNTcpCommData&) = delete;

    // Copies length bytes and a NUL byte; false (nothing kept) when data is absent,
    // length is negative or the copy cannot be allocated.
    bool SetData(const void* data, int32_t length);
    // Keeps block, which holds length bytes and a NUL byte after them, without
    // copying it; false (nothing kept) when block is empty or length negative.
    bool TakeData(HeapBlock block, int32_t length);
    // The stored bytes up to the first NUL byte.
    std::string_view TextBytes() const;
    int32_t Length() const { return length_; }
    // Counts the record among its session's unfetched messages while it lives.
    void CountIn(UnfetchedMessages::Mark mark) { mark_ = std::move(mark); }

  private:
    HeapBlock data_;
    int32_t length_ = 0;
    UnfetchedMessages::Mark mark_;
};

}  // namespace nerlo
