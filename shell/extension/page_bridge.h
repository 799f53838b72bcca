// The script bridge of one web process: offers the shell a connection for each
// main-frame document, installs window.nerlo in it when the shell admits it,
// turns its calls into requests to the shell and the shell's events into
// nerlo-event CustomEvents.
#pragma once

#include <jsc/jsc.h>
#include <webkit/webkit-web-process-extension.h>

#include <string>

#include "shell/extension/bridge_connection.h"

namespace nerlo::shell {

class PageBridge {
  public:
    // How long a new document waits for the shell's answer before it goes without the bridge.
    static constexpr int kAdmitWaitMs = 10000;

    PageBridge();
    ~PageBridge();
    PageBridge(const PageBridge&) = delete;
    PageBridge& operator=(const PageBridge&) = delete;

    // A main frame's window object was made anew for the document at uri.
    void OnNewDocument(WebKitWebPage* page, JSCContext* context, const char* uri);
    // A frame inside the page got a document. One that can script the main
    // document (srcdoc, the same origin) could call the bridge through parent or
    // top, so the bridge of the main document ends before the frame's first script.
    void OnFrameDocument(JSCContext* context, const char* uri);

  private:
    // Drops the connection and the page of the document before.
    void Forget();
    void Install(JSCContext* context, int64_t flags);
    void DispatchEvents();
    void ScheduleDispatch();

    static JSCValue* CallExport(GPtrArray* args, gpointer index);
    static JSCValue* Log(GPtrArray* args, gpointer data);
    static JSCValue* Exit(GPtrArray* args, gpointer data);
    static JSCValue* Attach(GPtrArray* args, gpointer data);
    // Asynchronous calls: [call id, export index, arguments...], [call id, handle],
    // [call id, file]; each settles later through an event.
    static JSCValue* Invoke(GPtrArray* args, gpointer data);
    static JSCValue* FetchRows(GPtrArray* args, gpointer data);
    static JSCValue* Screenshot(GPtrArray* args, gpointer data);
    // The shell's --arg values as JSON.
    static JSCValue* Args(GPtrArray* args, gpointer data);
    // Sends an asynchronous call's frame; throws in the page when the shell is gone.
    void Post(JSCContext* context, const std::string& frame);
    static gboolean OnReadable(gint, GIOCondition, gpointer data);

    BridgeConnection connection_;
    guint watch_ = 0;
    guint idle_ = 0;
    JSCValue* dispatch_ = nullptr;  // the installed page's event function
    std::string endReason_;         // why the document's bridge ended early (its calls throw it)
};

}  // namespace nerlo::shell
