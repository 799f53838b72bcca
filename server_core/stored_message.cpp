/*
 * Fills a message record from a copy or from a block passed in, and reads it back as text.
 */
#include "server_core/stored_message.h"

#include <cstring>

namespace nerlo {

bool CNTcpCommData::SetData(const void* data, int32_t length) {
    if (!data || length < 0) return false;
    return TakeData(CopyWithNul(data, static_cast<size_t>(length)), length);
}

bool CNTcpCommData::TakeData(HeapBlock block, int32_t length) {
    if (!block || length < 0) return false;
    data_ = std::move(block);
    length_ = length;
    return true;
}

std::string_view CNTcpCommData::TextBytes() const {
    if (!data_) return {};
    const auto size = static_cast<size_t>(length_);
    const auto* bytes = reinterpret_cast<const char*>(data_.get());
    // The search stops at length_, so for the three bytes 'a', NUL, 'b' the view holds one byte.
    const void* nul = std::memchr(bytes, '\0', size);
    return std::string_view(bytes, nul ? static_cast<size_t>(static_cast<const char*>(nul) - bytes) : size);
}

}  // namespace nerlo
