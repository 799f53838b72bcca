// The Origin header each WebSocket session's handshake carried, by session key:
// the event blocks have no room for it, so the plug-in files it here at the
// connected event and takes it back when the session is deleted.
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/runtime/npx.h"

namespace {

std::mutex g_lock;  // a leaf: nothing is called while it is held
std::unordered_map<uint64_t, std::u16string> g_origins;

}  // namespace

extern "C" {

void npx_SetSessionOrigin(uint64_t nSocketKey, const NP_WCHAR* origin) {
    const std::lock_guard<std::mutex> hold(g_lock);
    if (origin)
        g_origins[nSocketKey] = origin;
    else
        g_origins.erase(nSocketKey);
}

int32_t np_GetSessionOrigin(uint64_t nSocketKey, NP_WCHAR* buffer, uint32_t capacity) {
    const std::lock_guard<std::mutex> hold(g_lock);
    const auto found = g_origins.find(nSocketKey);
    if (found == g_origins.end()) return -1;
    const std::u16string& origin = found->second;
    if (buffer && capacity > origin.size()) {
        origin.copy(buffer, origin.size());
        buffer[origin.size()] = 0;
    }
    return static_cast<int32_t>(origin.size());
}

}  // extern "C"
