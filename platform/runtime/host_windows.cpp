// Host windows: a handle names a procedure bound to the post queue of the thread
// that created it. Handles come from a counter and are never reused.
#include "platform/runtime/host_windows.h"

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

struct WindowTable {
    std::mutex mutex;
    std::unordered_map<NP_HWND, Window> windows;
    NP_HWND nextHandle = 0x10000;
};

WindowTable& Table() {
    static WindowTable* table = new WindowTable;  // outlives every thread's loop
    return *table;
}

std::shared_ptr<PostQueue> QueueOf(NP_HWND hwnd) {
    WindowTable& table = Table();
    std::lock_guard lock(table.mutex);
    auto it = table.windows.find(hwnd);
    return it == table.windows.end() ? nullptr : it->second.queue.lock();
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
        WindowTable& table = Table();
        std::lock_guard lock(table.mutex);
        auto it = table.windows.find(message.hwnd);
        if (it != table.windows.end()) {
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
    std::lock_guard lock(table.mutex);
    NP_HWND hwnd = table.nextHandle++;
    table.windows.emplace(hwnd, Window{proc, context, queue});
    return hwnd;
}

int np_DestroyWindow(NP_HWND hwnd) {
    WindowTable& table = Table();
    std::lock_guard lock(table.mutex);
    return table.windows.erase(hwnd) ? 1 : 0;
}

int np_IsWindow(NP_HWND hwnd) {
    WindowTable& table = Table();
    std::lock_guard lock(table.mutex);
    return table.windows.count(hwnd) ? 1 : 0;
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
