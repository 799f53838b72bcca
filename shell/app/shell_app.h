// The shell process: loads the plug-ins on GTK's main loop, opens the window,
// answers the script bridge of its web processes and relays the servers'
// events, alerts and busy cursor.
#pragma once

#include <webkit/webkit.h>

#include <array>
#include <memory>
#include <set>
#include <string>

#include "shell/app/bridge_server.h"
#include "shell/app/browser_window.h"
#include "shell/app/main_thread_inbox.h"
#include "shell/app/plugin_calls.h"
#include "shell/app/shell_options.h"
#include "shell/bridge/page_access.h"

namespace nerlo::shell {

class ShellApp {
  public:
    explicit ShellApp(ShellOptions options);
    ~ShellApp();
    ShellApp(const ShellApp&) = delete;
    ShellApp& operator=(const ShellApp&) = delete;

    // Runs until the window closes, the page ends the shell or the test time runs out.
    int Run();

  private:
    void OnRequest(uint64_t connection, wire::Request& request);
    // The calls whose promises settle later (database calls, rows, screenshots).
    void OnAsyncRequest(uint64_t connection, const wire::Request& request);
    void Reply(uint64_t connection, wire::Op op, const wire::Value& value);
    void Quit(int code);
    void ConfigureContext();
    void OnProcessEnded(const std::string& how);
    // Takes the --screenshot picture a moment after the page loaded.
    void OnLoaded();
    void SaveScreenshot(const std::string& file);
    // The --arg values as a JSON object.
    std::u16string ArgsJson() const;
    // The view committed a document: every connection of the documents before ends.
    void OnCommitted(const std::string& uri);
    // The current document's web process offers its connection.
    void OnBridgeOffered(int fd);
    void OnConnectionClosed(uint64_t connection);
    void SendEvent(uint64_t owner, const std::u16string& detail);
    static void OnAlert(const NP_WCHAR* text, const NP_WCHAR* caption, uint32_t icon, void* context);
    static void OnBusyCursor(int busy, void* context);
    // Ends the run as a shell ended by the signal does: 128 + its number.
    static gboolean OnSignal(gpointer data);

    ShellOptions options_;
    PageAccess access_;
    MainThreadInbox inbox_;  // before the plug-in calls, whose threads use it to the end
    std::unique_ptr<BridgeServer> server_;
    std::unique_ptr<PluginCalls> calls_;
    std::unique_ptr<BrowserWindow> window_;
    std::set<uint64_t> admitted_;  // connections of admitted documents
    std::string committedUri_;     // what the view shows, as the view itself says
    GMainLoop* loop_ = nullptr;
    struct SignalWatch {
        ShellApp* app = nullptr;
        int signal = 0;
        guint source = 0;
    };
    std::array<SignalWatch, 3> signalWatches_;
    int exitCode_ = 0;
    std::string reply_;
};

}  // namespace nerlo::shell
