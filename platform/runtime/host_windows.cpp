// Host windows: a handle names a procedure bound to the post queue of the thread
// that created it. Handles come from a counter and are never reused.
#include "platform/runtime/host_windows.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/runtime/loop.h"

namespace nerlo::runtime {
namespace {

struct Window {
    NP_WNDPROC proc;
    void* context;
    std::weak_ptr<PostQueue> queue;
};

// Windows are spread over shards by handle, each with its own lock, so the
// posts and deliveries of instances on different threads do not queue behind
// one lock. Handles come from one counter, so neighbours land on different shards.
constexpr size_t kShardCount = 64;

struct alignas(64) WindowShard {
    std::mutex mutex;
    std::unordered_map<NP_HWND, Window> windows;
};

struct WindowTable {
    std::array<WindowShard, kShardCount> shards;
    std::atomic<NP_HWND> nextHandle{0x10000};

    WindowShard& ShardOf(NP_HWND hwnd) { return shards[hwnd % kShardCount]; }
};

WindowTable& Table() {
    static WindowTable* table = new WindowTable;  // outlives every thread's loop
    return *table;
}

std::shared_ptr<PostQueue> QueueOf(NP_HWND hwnd) {
    WindowShard& shard = Table().ShardOf(hwnd);
    std::lock_guard lock(shard.mutex);
    auto it = shard.windows.find(hwnd);
    return it == shard.windows.end() ? nullptr : it->second.queue.lock();
}

bool Post(NP_HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam, bool ownsBlock) {
    PostedMessage message{0, hwnd, msg, wParam, lParam, ownsBlock};
    std::shared_ptr<PostQueue> queue = QueueOf(hwnd);
    if (queue && queue->Push(message)) return true;
    FreeUndelivered(message);
    return false;
}

}  // namespace

void DeliverMessage(const PostedMessage& message) {
    NP_WNDPROC proc = nullptr;
    void* context = nullptr;
    {
        WindowShard& shard = Table().ShardOf(message.hwnd);
        std::lock_guard lock(shard.mutex);
        auto it = shard.windows.find(message.hwnd);
        if (it != shard.windows.end()) {
            proc = it->second.proc;
            context = it->second.context;
        }
    }
    if (!proc) {
        FreeUndelivered(message);
        return;
    }
    proc(message.hwnd, message.msg, message.wParam, message.lParam, context);
}

}  // namespace nerlo::runtime

using namespace nerlo::runtime;

extern "C" {

NP_HWND np_CreateWindow(NP_WNDPROC proc, void* context) {
    Loop* loop = ThisThreadLoop();
    if (!proc || !loop) return 0;
    std::weak_ptr<PostQueue> queue = loop->Posts();
    WindowTable& table = Table();
    NP_HWND hwnd = table.nextHandle.fetch_add(1);
    WindowShard& shard = table.ShardOf(hwnd);
    std::lock_guard lock(shard.mutex);
    shard.windows.emplace(hwnd, Window{proc, context, queue});
    return hwnd;
}

int np_DestroyWindow(NP_HWND hwnd) {
    WindowShard& shard = Table().ShardOf(hwnd);
    std::lock_guard lock(shard.mutex);
    return shard.windows.erase(hwnd) ? 1 : 0;
}

int np_IsWindow(NP_HWND hwnd) {
    WindowShard& shard = Table().ShardOf(hwnd);
    std::lock_guard lock(shard.mutex);
    return shard.windows.contains(hwnd) ? 1 : 0;
}

int np_PostMessage(NP_HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    return Post(hwnd, msg, wParam, lParam, false) ? 1 : 0;
}

int np_PostBlock(NP_HWND hwnd, uint32_t msg, uint32_t size, void* block) {
    return Post(hwnd, msg, size, reinterpret_cast<intptr_t>(block), true) ? 1 : 0;
}

void* np_AllocBlock(uint32_t size) {
    return std::calloc(1, size ? size : 1);
}

void np_FreeBlock(void* block) {
    std::free(block);
}

}  // extern "C"
