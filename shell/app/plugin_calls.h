// The plug-ins as a page sees them: each export called with the page's
// arguments, server and database instances known to the page only by small
// numbers that the shell hands out and checks, and the servers' events turned
// into nerlo-event details for the page that owns the instance. Every instance
// gets a notify window of its own, destroyed with it, so that events still
// queued for a destroyed instance die with it and never reach an instance
// created later (at the same address, perhaps for another page).
#pragma once

#include <glib.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/events/notify_window.h"
#include "client/loader/plugins.h"
#include "shell/app/log_folder.h"
#include "shell/bridge/exports.h"
#include "shell/bridge/wire.h"

namespace nerlo::shell {

// A call the shell cannot make (its plug-in does not load); the page gets an exception.
class CallRefused : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class PluginCalls {
  public:
    // Receives each event's detail (JSON) for the connection that owns the instance.
    using EventSink = std::function<void(uint64_t owner, const std::u16string& detail)>;

    // afterPump runs after each round of the plug-ins' loop (the events of the round are out by then).
    PluginCalls(std::string pluginDirectory, LogFolder logs, EventSink sink, std::function<void()> afterPump);
    ~PluginCalls();
    PluginCalls(const PluginCalls&) = delete;
    PluginCalls& operator=(const PluginCalls&) = delete;

    // Runs export kExports[index] for owner with the page's arguments (already
    // checked against the export's kinds by the decoder).
    wire::Value Call(uint64_t owner, uint16_t index, const std::vector<wire::Value>& args);
    // Data events of the owner's instance carry the message text from now on (or no longer).
    void SetAttachData(uint64_t owner, int64_t handle, bool on);
    // Destroys every instance the owner made.
    void ReleaseOwner(uint64_t owner);

    // Used by the generated callers.
    template <typename Api>
    const Api& Loaded();
    // The window for the Init being called; Register gives it to the new instance.
    NP_HWND NewNotifyWindow();
    // The Init failed: its window goes.
    void DiscardNotifyWindow();
    void* Resolve(uint64_t owner, int64_t handle, Library library) const;
    int64_t Register(uint64_t owner, Library library, void* pointer);
    void Forget(uint64_t owner, int64_t handle, Library library);

  private:
    // The handle its window's events belong to, set once the Init returned.
    using HandleSlot = std::shared_ptr<int64_t>;

    struct Instance {
        uint64_t owner;
        Library library;
        void* pointer;
        std::unique_ptr<host::NotifyWindow> window;
        bool attachData = false;
    };

    void OnEvent(int64_t handle, const host::ServerEvent& event);
    // The page's log folders and file names of export index put inside the log
    // folder; CallRefused for one that would leave it.
    void ConfineLogArguments(uint16_t index, std::vector<wire::Value>& args) const;
    void DestroyInstance(const Instance& instance);

    std::string directory_;
    LogFolder logs_;
    EventSink sink_;
    std::function<void()> afterPump_;
    std::optional<host::Plugin<host::WebSocketApi>> webSocket_;
    std::optional<host::Plugin<host::TcpApi>> tcp_;
    std::optional<host::Plugin<host::DatabaseApi>> database_;
    std::map<int64_t, Instance> instances_;
    int64_t nextHandle_ = 1;
    std::unique_ptr<host::NotifyWindow> pendingWindow_;  // made for the Init being called
    HandleSlot pendingSlot_;
    guint loopWatch_ = 0;
};

}  // namespace nerlo::shell
