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
#include "shell/app/database_worker.h"
#include "shell/app/log_folder.h"
#include "shell/app/main_thread_inbox.h"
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
    // The instances' threads hand their outcomes (and alerts) to the main thread through inbox.
    PluginCalls(std::string pluginDirectory, LogFolder logs, MainThreadInbox& inbox, EventSink sink,
                std::function<void()> afterPump);
    ~PluginCalls();
    PluginCalls(const PluginCalls&) = delete;
    PluginCalls& operator=(const PluginCalls&) = delete;

    // Runs export kExports[index] for owner with the page's arguments (already
    // checked against the export's kinds by the decoder). A database instance's
    // asynchronous calls still running are waited for first.
    wire::Value Call(uint64_t owner, uint16_t index, const std::vector<wire::Value>& args);
    // Runs database export kExports[index] on the instance's own thread; the
    // owner's event sink gets the settling detail (settle_detail.h) once it
    // returned. An unknown handle is answered at once, as the export answers a
    // null handle. CallRefused for an export that is not a database call on an instance.
    void Invoke(uint64_t owner, int64_t callId, uint16_t index, std::vector<wire::Value> args);
    // Fetches every remaining row of the instance's result on its thread and
    // settles with them as arrays of texts (the values as ndb_GetFieldValue gives them).
    void FetchRows(uint64_t owner, int64_t callId, int64_t handle);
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
        std::unique_ptr<DatabaseWorker> worker;  // made at the instance's first asynchronous call
    };

    void OnEvent(int64_t handle, const host::ServerEvent& event);
    // The page's log folders and file names of export index put inside the log
    // folder; CallRefused for one that would leave it.
    void ConfineLogArguments(uint16_t index, std::vector<wire::Value>& args) const;
    void DestroyInstance(Instance& instance);
    // The database instance's worker, made when it has none yet.
    DatabaseWorker& WorkerOf(Instance& instance);
    // Hands the instance's Destroy to its worker, which ends after it; then gets Destroy's result.
    void RetireWorker(Instance& instance, std::function<void(int32_t)> then);
    // Blocks until the asynchronous calls of database instance handle have run.
    void WaitForWorker(int64_t handle);

    std::string directory_;
    LogFolder logs_;
    MainThreadInbox& inbox_;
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
    std::vector<std::unique_ptr<DatabaseWorker>> retired_;  // running their instance's Destroy
};

}  // namespace nerlo::shell
