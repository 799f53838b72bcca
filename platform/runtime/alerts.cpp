// Alerts and the wait cursor, routed to the host's handlers.
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/runtime/npx.h"
#include "platform/text/utf.h"

namespace {

// Keeps one process-wide handler and context for alerts and another for the busy cursor; the
// setters replace a pair under this mutex, and the npx_ calls copy it out and invoke it on the
// calling thread.
std::mutex g_mutex;
NP_ALERTPROC g_alertProc = nullptr;
void* g_alertContext = nullptr;
NP_BUSYPROC g_busyProc = nullptr;
void* g_busyContext = nullptr;

}  // namespace

extern "C" {

void np_SetAlertHandler(NP_ALERTPROC proc, void* context) {
    std::lock_guard lock(g_mutex);
    g_alertProc = proc;
    g_alertContext = context;
}

void np_SetBusyCursorHandler(NP_BUSYPROC proc, void* context) {
    std::lock_guard lock(g_mutex);
    g_busyProc = proc;
    g_busyContext = context;
}

void npx_Alert(const NP_WCHAR* text, const NP_WCHAR* caption, uint32_t iconType) {
    NP_ALERTPROC proc;
    void* context;
    {
        // Unlocking before the call lets a handler call np_SetAlertHandler without deadlock, but a
        // handler just replaced may still run once with its old context.
        std::lock_guard lock(g_mutex);
        proc = g_alertProc;
        context = g_alertContext;
    }
    if (proc) {
        proc(text ? text : u"", caption ? caption : u"", iconType, context);
        return;
    }
    std::string line = nerlo::Utf16ToUtf8(nerlo::Utf16View(caption));
    // Caption "Disk" with text "full" prints "Disk: full"; an empty caption adds no separator.
    line += line.empty() ? "" : ": ";
    line += nerlo::Utf16ToUtf8(nerlo::Utf16View(text));
    std::fprintf(stderr, "%s\n", line.c_str());
}

void npx_SetBusyCursor(int busy) {
    NP_BUSYPROC proc;
    void* context;
    {
        std::lock_guard lock(g_mutex);
        proc = g_busyProc;
        context = g_busyContext;
    }
    // With no handler set, the request is dropped.
    if (proc) proc(busy, context);
}

}  // extern "C"
