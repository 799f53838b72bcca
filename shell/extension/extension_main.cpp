// Entry of the script bridge, loaded by every web process of the shell. It is
// given nothing: each document asks the shell for its connection (page_bridge.h).
#include <webkit/webkit-web-process-extension.h>

#include <memory>

#include "shell/extension/page_bridge.h"

namespace {

std::unique_ptr<nerlo::shell::PageBridge> g_pageBridge;

void OnWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    // Only the main frame's own documents get the bridge; a frame inside the
    // page is only looked at (PageBridge::OnFrameDocument).
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    if (webkit_frame_is_main_frame(frame))
        g_pageBridge->OnNewDocument(page, frame, context);
    else
        g_pageBridge->OnFrameDocument(context, webkit_frame_get_uri(frame));
    g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize(WebKitWebProcessExtension*) {
    g_pageBridge = std::make_unique<nerlo::shell::PageBridge>();
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(&OnWindowObjectCleared),
                     nullptr);
}
