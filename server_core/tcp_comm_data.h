// CNTcpCommData: one received message waiting in a control object's TranMap
// until the host fetches it with GetData: a copy of the bytes plus one NUL byte.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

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
    // The stored bytes up to the first NUL byte.
    std::string_view TextBytes() const;
    int32_t Length() const { return length_; }

  private:
    std::unique_ptr<char[]> data_;
    int32_t length_ = 0;
};

}  // namespace nerlo
