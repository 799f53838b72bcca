// The script bridge of one web process: offers the shell a connection for each
// main-frame document and, when the shell admits it, installs the bridge: the
// checks and the native exports in a script world of the bridge's own, and in
// the page's world only window.nerlo, a frozen object of native functions that
// forward to it (the way a privileged preload exposes an API to a page). Calls
// become requests to the shell, the shell's events nerlo-event CustomEvents.
#pragma once

#include <jsc/jsc.h>
#include <webkit/webkit-web-process-extension.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/bridge/exports.h"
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

    // A main frame's window object was made anew; pageContext is the frame's page world.
    void OnNewDocument(WebKitWebPage* page, WebKitFrame* frame, JSCContext* pageContext);
    // A frame inside the page got a document. One that can script the main
    // document (srcdoc, the same origin) could call the bridge through parent or
    // top, so the bridge of the main document ends before the frame's first script.
    void OnFrameDocument(JSCContext* context, const char* uri);

  private:
    struct Unref {
        void operator()(gpointer object) const { g_object_unref(object); }
    };
    using Value = std::unique_ptr<JSCValue, Unref>;

    // Drops the connection and the page of the document before.
    void Forget();
    void Install(JSCContext* pageContext, JSCContext* bridgeContext, int64_t flags);
    // Each export's checked functions in the bridge's world, made by the prelude:
    // checks_ and invokeChecks_; false when the prelude failed.
    bool InstallChecks(JSCContext* bridgeContext);
    // The page's arguments of info from position first of args on, made primitive
    // in the page's world; false with the page's exception pending.
    bool PrimitiveArguments(JSCContext* context, const ExportInfo& info, GPtrArray* args, guint first,
                            std::vector<Value>& values);
    // The bridge when tag belongs to the current document; otherwise throws and gives null.
    static PageBridge* Current(JSCContext* context, gpointer tag);
    // Sends an asynchronous call's frame; throws in the page when the shell is gone.
    void PostCall(JSCContext* context, const std::string& frame);
    // Throws a bridge-world exception into the page as an error of the page's own.
    void RaiseInPage(JSCContext* bridgeContext);
    void DispatchEvents();
    void ScheduleDispatch();

    // window.nerlo's functions: the page's objects made primitive in the page's
    // world, then the bridge world's checked function.
    static JSCValue* Forward(GPtrArray* args, gpointer tag);
    static JSCValue* CallExport(GPtrArray* args, gpointer index);
    static JSCValue* Log(GPtrArray* args, gpointer data);
    static JSCValue* Exit(GPtrArray* args, gpointer data);
    static JSCValue* Attach(GPtrArray* args, gpointer data);
    // Asynchronous calls, settled later by an event: nerlo.invoke's [call id,
    // export index, arguments] (made primitive, then checked in the bridge's
    // world, whose Invoke sends them), [call id, handle], [call id, file].
    static JSCValue* InvokeForward(GPtrArray* args, gpointer tag);
    static JSCValue* Invoke(GPtrArray* args, gpointer data);
    static JSCValue* FetchRows(GPtrArray* args, gpointer tag);
    static JSCValue* Screenshot(GPtrArray* args, gpointer tag);
    // The shell's --arg values as JSON.
    static JSCValue* Args(GPtrArray* args, gpointer tag);
    static gboolean OnReadable(gint, GIOCondition, gpointer data);

    std::unique_ptr<WebKitScriptWorld, Unref> world_;  // the bridge's own script world
    BridgeConnection connection_;
    guint watch_ = 0;
    guint idle_ = 0;
    uint64_t generation_ = 0;          // counts documents; a function of an earlier one is refused
    std::vector<Value> checks_;        // per export, in the bridge's world
    std::vector<Value> invokeChecks_;  // the same for asynchronous calls
    Value dispatch_;                   // in the page's world: dispatches one event's JSON
    Value raise_;                      // throws an error of the page's world: (name, message)
    Value toText_;                     // the page world's String and Number, for its objects
    Value toNumber_;
    std::string endReason_;  // why the document's bridge ended early (its calls throw it)
};

}  // namespace nerlo::shell
