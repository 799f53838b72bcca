// Entry of the script bridge, loaded by every web process of the shell. The
// shell hands over its socket, the socket's token and which documents it admits.
#include <webkit/webkit-web-process-extension.h>

#include <memory>
#include <vector>

#include "platform/text/utf.h"
#include "shell/extension/page_bridge.h"

namespace {

std::unique_ptr<nerlo::shell::PageBridge> g_pageBridge;

void OnWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
    // Only the main frame's own documents: a frame inside a page never gets the bridge.
    if (!webkit_frame_is_main_frame(frame)) return;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    g_pageBridge->OnNewDocument(context, webkit_frame_get_uri(frame));
    g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize_with_user_data(WebKitWebProcessExtension*,
                                                                                       GVariant* userData) {
    const char* socketPath = nullptr;
    const char* token = nullptr;
    const char* folder = nullptr;
    GVariantIter* originsIter = nullptr;
    if (!userData || !g_variant_is_of_type(userData, G_VARIANT_TYPE("(sssas)"))) return;
    g_variant_get(userData, "(&s&s&sas)", &socketPath, &token, &folder, &originsIter);
    std::vector<std::string> origins;
    const char* origin = nullptr;
    while (g_variant_iter_next(originsIter, "&s", &origin)) origins.emplace_back(origin);
    g_variant_iter_free(originsIter);
    g_pageBridge = std::make_unique<nerlo::shell::PageBridge>(socketPath, nerlo::Utf8ToUtf16(token),
                                                              nerlo::shell::PageAccess(folder, origins));
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(&OnWindowObjectCleared),
                     nullptr);
}
