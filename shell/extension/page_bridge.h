// The script bridge of one web process: installs window.nerlo in each admitted
// main-frame document, turns its calls into requests to the shell and the
// shell's events into nerlo-event CustomEvents.
#pragma once

#include <jsc/jsc.h>

#include <string>

#include "shell/bridge/page_access.h"
#include "shell/extension/bridge_connection.h"

namespace nerlo::shell {

class PageBridge {
  public:
    PageBridge(std::string socketPath, std::u16string token, PageAccess access);
    ~PageBridge();
    PageBridge(const PageBridge&) = delete;
    PageBridge& operator=(const PageBridge&) = delete;

    // A main frame's window object was made anew for the document at uri.
    void OnNewDocument(JSCContext* context, const char* uri);

  private:
    bool EnsureConnected();
    void Install(JSCContext* context);
    void DispatchEvents();
    void ScheduleDispatch();

    static JSCValue* CallExport(GPtrArray* args, gpointer index);
    static JSCValue* Log(GPtrArray* args, gpointer data);
    static JSCValue* Exit(GPtrArray* args, gpointer data);
    static JSCValue* Attach(GPtrArray* args, gpointer data);
    static gboolean OnReadable(gint, GIOCondition, gpointer data);

    std::string socketPath_;
    std::u16string token_;
    PageAccess access_;
    BridgeConnection connection_;
    guint watch_ = 0;
    guint idle_ = 0;
    JSCValue* dispatch_ = nullptr;  // the installed page's event function
    std::string frame_;             // reused for every request
};

}  // namespace nerlo::shell
