// The shell's window: one web view filling a GTK window. In automation mode the
// view is the one a WebDriver session drives.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <string>

#include "shell/app/shell_options.h"

namespace nerlo::shell {

class BrowserWindow {
  public:
    struct Hooks {
        std::function<void()> closed;                          // the window was closed
        std::function<void(const std::string&)> processEnded;  // the web process crashed or was killed
        std::function<void()> loaded;                          // a main-frame load finished
        std::function<void(const std::string&)> committed;     // the view committed a new document at this URI
        std::function<void(int)> bridgeOffered;  // a document's web process offers this socket (now the hook's)
    };

    BrowserWindow(const ShellOptions& options, WebKitWebContext* context, Hooks hooks);
    ~BrowserWindow();
    BrowserWindow(const BrowserWindow&) = delete;
    BrowserWindow& operator=(const BrowserWindow&) = delete;

    GtkWindow* Window() const { return window_; }
    void Load(const std::string& uri);
    // Saves what the view shows as PNG; done(true) once written.
    void SaveSnapshot(const std::string& file, std::function<void(bool)> done);

  private:
    static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data);
    static void OnProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data);
    static gboolean OnScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data);
    static gboolean OnCloseRequest(GtkWindow*, gpointer data);
    static gboolean OnUserMessage(WebKitWebView*, WebKitUserMessage* message, gpointer data);
    static void OnAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer data);

    Hooks hooks_;
    bool printDialogs_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
};

}  // namespace nerlo::shell
