/*
 * Keeps one message as a private copy with a closing NUL and views it as text.
 */
#include "server_core/tcp_comm_data.h"

#include <cstring>
#include <new>

namespace nerlo {

bool CNTcpCommData::SetData(const void* data, int32_t length) {
    if (!data || length < 0) return false;
    const auto size = static_cast<size_t>(length);
    std::unique_ptr<char[]> copy(new (std::nothrow) char[size + 1]);
    if (!copy) return false;
    std::memcpy(copy.get(), data, size);
    copy[size] = '\0';
    // The members change only once the copy exists, so a failed call leaves an earlier message and
    // its length as they were.
    data_ = std::move(copy);
    length_ = length;
    return true;
}

std::string_view CNTcpCommData::TextBytes() const {
    if (!data_) return {};
    const auto size = static_cast<size_t>(length_);
    const void* nul = std::memchr(data_.get(), '\0', size);
    return std::string_view(data_.get(), nul ? static_cast<size_t>(static_cast<const char*>(nul) - data_.get()) : size);
}

}  // namespace nerlo
