/*
 * Builds fixed-layout event blocks from server and session data and posts them to a window. The
 * Make functions zero a block, fill it and return it by value; PostEventBlock sends a copy of its
 * bytes, so the caller's block need not outlive the call.
 */
#include "server_core/event_blocks.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace nerlo {
namespace {

static_assert(std::endian::native == std::endian::little, "event blocks are little-endian");

// Bounds of the texts, terminator included.
constexpr size_t kSvrNameBound = 64;
constexpr size_t kIpAddrBound = 32;
constexpr size_t kDataKeyBound = 64;
constexpr size_t kErrorTextBound = 256;

template <size_t N>
void CopyText(NP_WCHAR (&field)[N], std::u16string_view text, size_t bound) {
    static_assert(N > 0);
    // The smaller of bound and field size wins, less one unit for the terminator: a 70-unit name
    // with bound 64 keeps at most 63. bound must be at least 1, or bound - 1 wraps.
    const size_t units = std::min({text.size(), bound - 1, N - 1});
    std::copy_n(text.data(), units, field);
    field[units] = 0;
}

// Sets what the two session blocks have in common; the counts and the data key are left to the
// caller.
template <class Block>
void FillSession(Block& block, const SessionEventFields& fields) {
    block.hServer = fields.hServer;
    CopyText(block.szSvrName, fields.svrName, kSvrNameBound);
    CopyText(block.szRemoteIpAddr, fields.remoteIpAddr, kIpAddrBound);
    block.nRemotePortNo = fields.remotePortNo;
    block.nSocketKey = fields.socketKey;
}

}  // namespace

SessionEventBlock MakeSessionEventBlock(const SessionEventFields& fields, int32_t nSessionCount) {
    SessionEventBlock block;
    // Clears padding and the units behind each terminator too, since the block is later copied
    // byte by byte.
    std::memset(&block, 0, sizeof block);
    FillSession(block, fields);
    block.nSessionCount = nSessionCount;
    return block;
}

RecvDataEventBlock MakeRecvDataEventBlock(const SessionEventFields& fields, int32_t nDataLength,
                                          std::u16string_view dataKey) {
    RecvDataEventBlock block;
    std::memset(&block, 0, sizeof block);
    FillSession(block, fields);
    block.nDataLength = nDataLength;
    CopyText(block.szDataKey, dataKey, kDataKeyBound);
    return block;
}

SocketErrorEventBlock MakeSocketErrorEventBlock(uint64_t hServer, std::u16string_view svrName, int32_t nErrorCode,
                                                std::u16string_view errorText, int32_t nSessionCount) {
    SocketErrorEventBlock block;
    std::memset(&block, 0, sizeof block);
    block.hServer = hServer;
    CopyText(block.szSvrName, svrName, kSvrNameBound);
    block.nErrorCode = nErrorCode;
    CopyText(block.szErrorText, errorText, kErrorTextBound);
    block.nSessionCount = nSessionCount;
    return block;
}

// Returns false when there is no such window, no memory for the copy, or the post fails. size must
// not exceed the block's own size, as that many bytes are read from it.
bool PostEventBlock(NP_HWND hNotifyWnd, uint32_t message, const void* block, uint32_t size) {
    if (hNotifyWnd == 0 || !np_IsWindow(hNotifyWnd)) return false;
    void* copy = np_AllocBlock(size);
    if (!copy) return false;
    std::memcpy(copy, block, size);
    return np_PostBlock(hNotifyWnd, message, size, copy) != 0;
}

}  // namespace nerlo
