// Building and posting the event blocks of nerlo/server_events.h. Each block is
// zero-filled, its texts cut to their bounds (name 63, address 31, data key 63,
// error text 255 characters) and NUL-terminated, then posted with np_PostBlock.
#pragma once

#include <cstdint>
#include <string_view>

#include "nerlo/platform.h"
#include "nerlo/server_events.h"

namespace nerlo {

struct SessionEventFields {
    uint64_t hServer;
    std::u16string_view svrName;
    std::u16string_view remoteIpAddr;
    uint32_t remotePortNo;
    uint64_t socketKey;
};

SessionEventBlock MakeSessionEventBlock(const SessionEventFields& fields, int32_t nSessionCount);
RecvDataEventBlock MakeRecvDataEventBlock(const SessionEventFields& fields, int32_t nDataLength,
                                          std::u16string_view dataKey);
SocketErrorEventBlock MakeSocketErrorEventBlock(uint64_t hServer, std::u16string_view svrName, int32_t nErrorCode,
                                                std::u16string_view errorText, int32_t nSessionCount);

// Posts a copy of the block when hNotifyWnd names an existing window. True when posted.
bool PostEventBlock(NP_HWND hNotifyWnd, uint32_t message, const void* block, uint32_t size);

template <class Block>
bool PostEventBlock(NP_HWND hNotifyWnd, uint32_t message, const Block& block) {
    return PostEventBlock(hNotifyWnd, message, &block, sizeof block);
}

}  // namespace nerlo
