/*
 * Carries a page's calls into the plug-in libraries and their events back to the page. Tables
 * built at compile time hold one caller per export; it converts the page's values, calls the
 * library's function and converts the result. The map of instances belongs to the main thread. An
 * asynchronous database call therefore takes the library's pointer along to the instance's worker
 * and returns a completion, which looks at the map again on the main thread. An instance leaves
 * the map before or right after its Destroy is arranged, and a plug-in stays loaded until the
 * workers are done.
 */
#include "shell/app/plugin_calls.h"

#include <glib-unix.h>

#include <iostream>
#include <type_traits>
#include <utility>
#include <variant>

#include "client/services/server_instance.h"
#include "platform/text/utf.h"
#include "shell/app/event_detail.h"
#include "shell/app/settle_detail.h"

namespace nerlo::shell {
namespace {

// Gives kExportCount for an unknown name, which the static_asserts below turn into a build error.
constexpr size_t IndexOf(std::string_view name) {
    for (size_t i = 0; i < kExportCount; ++i)
        if (kExports[i].name == name) return i;
    return kExportCount;
}

// One argument of export Index at C position I, from the page's values.
template <size_t Index, size_t I, typename T, typename Calls>
T Argument(Calls& calls, uint64_t owner, const std::vector<wire::Value>& args) {
    constexpr const ExportInfo& info = kExports[Index];
    constexpr ArgKind kind = info.args[I];
    // The page's values skip the notify window (the second argument of an Init).
    constexpr size_t page = info.isInit && I > 1 ? I - 1 : I;
    if constexpr (kind == ArgKind::Window) {
        return static_cast<T>(calls.NewNotifyWindow());
    } else if constexpr (kind == ArgKind::Text) {
        const wire::Value& value = args[page];
        // The pointer leads into args, so args must outlive the call. A value that is not text
        // becomes a null pointer, which differs from an empty text.
        return value.kind == wire::Value::Kind::Text ? value.text.c_str() : nullptr;
    } else if constexpr (kind == ArgKind::Handle) {
        // A handle that is unknown, of another owner or of another library arrives at the export
        // as null.
        return static_cast<T>(calls.Resolve(owner, args[page].integer, info.library));
    } else {
        // Integers reach the export as C would convert them to its parameter.
        return static_cast<T>(args[page].integer);
    }
}

template <size_t Index, typename R, typename Calls>
wire::Value Result(Calls& calls, uint64_t owner, const std::vector<wire::Value>& args, R result) {
    constexpr const ExportInfo& info = kExports[Index];
    if constexpr (info.result == ResultKind::NewHandle) {
        // The window was made while the arguments were converted, so a failed Init has to give it
        // up here. The page gets 0, which is never a valid handle.
        if (!result) {
            calls.DiscardNotifyWindow();
            return wire::Value::Int(0);
        }
        return wire::Value::Int(calls.Register(owner, info.library, result));
    } else if constexpr (info.result == ResultKind::OwnedText) {
        if (!result) return {};
        // Ownership is taken before the copy, so the text is released even if the copy throws. The
        // length is asked for, so zero characters inside the text survive.
        host::BstrPtr owned(result);
        return wire::Value::Str(std::u16string(result, np_SysStringLen(result)));
    } else if constexpr (info.result == ResultKind::LibraryText) {
        if (!result) return {};
        // Copied and not released, because this text stays the library's.
        return wire::Value::Str(std::u16string(Utf16View(result)));
    } else {
        // The export has already returned here, so the handle stays known while Destroy runs and
        // is dropped only afterwards.
        if constexpr (info.isDestroy) calls.Forget(owner, args[0].integer, info.library);
        return wire::Value::Int(static_cast<int64_t>(result));
    }
}

template <size_t Index, typename R, typename... A, typename Calls, size_t... I>
wire::Value Apply(R (*fn)(A...), Calls& calls, uint64_t owner, const std::vector<wire::Value>& args,
                  std::index_sequence<I...>) {
    if constexpr (std::is_void_v<R>) {
        fn(Argument<Index, I, A>(calls, owner, args)...);
        return {};
    } else {
        // The arguments are converted and fn has returned before Result starts, so an Init's
        // window is in place when Result registers or discards it.
        return Result<Index>(calls, owner, args, fn(Argument<Index, I, A>(calls, owner, args)...));
    }
}

template <typename Api, auto Member, size_t Index, typename Calls = PluginCalls>
wire::Value Invoke(Calls& calls, uint64_t owner, const std::vector<wire::Value>& args) {
    static_assert(Index < kExportCount);
    // Loading comes first: if the plug-in does not load, this throws before a window is made or a
    // handle is looked up.
    const auto fn = calls.template Loaded<Api>().*Member;
    return Apply<Index>(fn, calls, owner, args,
                        std::make_index_sequence<detail::Signature<std::remove_const_t<decltype(fn)>>::kArity>{});
}

using Invoker = wire::Value (*)(PluginCalls&, uint64_t, const std::vector<wire::Value>&);

// The Origin header of the session's handshake, when it had one.
std::optional<std::u16string> SessionOrigin(uint64_t socketKey) {
    // Without a buffer the call only tells the length; a negative one means there is no origin.
    const int32_t length = np_GetSessionOrigin(socketKey, nullptr, 0);
    if (length < 0) return std::nullopt;
    // One unit more for the terminating zero, which the resize below cuts off again: a length of
    // 19 needs 20 units.
    std::u16string origin(static_cast<size_t>(length) + 1, u'\0');
    if (np_GetSessionOrigin(socketKey, origin.data(), static_cast<uint32_t>(origin.size())) != length)
        return std::nullopt;
    origin.resize(static_cast<size_t>(length));
    return origin;
}

// The page arguments (the notify window left out) that name a log folder or a
// log file name.
struct LogArguments {
    size_t exportIndex;
    size_t folder;
    size_t fileName;  // kNone: the export takes none
};
constexpr size_t kNone = ~size_t{0};
// Positions count the page's values, so for an Init page position 4 is C position 5.
constexpr LogArguments kLogArguments[] = {
    {IndexOf("nws_InitNerloWebSockSvr"), 4, 5},
    {IndexOf("nts_InitNerloTcpSvr"), 7, 8},
    {IndexOf("ndb_SetLogPath"), 1, kNone},
};
static_assert(kLogArguments[0].exportIndex < kExportCount && kLogArguments[1].exportIndex < kExportCount &&
              kLogArguments[2].exportIndex < kExportCount);

const LogArguments* LogArgumentsOf(uint16_t index) {
    for (const auto& entry : kLogArguments)
        if (entry.exportIndex == index) return &entry;
    return nullptr;
}

#define NERLO_SHELL_WS_INVOKER(member, name) &Invoke<host::WebSocketApi, &host::WebSocketApi::member, IndexOf(#name)>,
#define NERLO_SHELL_TCP_INVOKER(member, name) &Invoke<host::TcpApi, &host::TcpApi::member, IndexOf(#name)>,
#define NERLO_SHELL_DB_INVOKER(member, name) &Invoke<host::DatabaseApi, &host::DatabaseApi::member, IndexOf(#name)>,

// Call picks an entry by its index in kExports, so the export lists must follow the order of that
// table; the assertion below compares the sizes only.
constexpr Invoker kInvokers[] = {NERLO_WEBSOCKET_EXPORTS(NERLO_SHELL_WS_INVOKER) NERLO_TCP_EXPORTS(
    NERLO_SHELL_TCP_INVOKER) NERLO_DATABASE_EXPORTS(NERLO_SHELL_DB_INVOKER)};
static_assert(std::size(kInvokers) == kExportCount);

// A database call on its instance's thread: the handle was looked up on the
// main thread, and nothing of the main thread's state is touched here.
struct WorkerCalls {
    // A reference into the loaded plug-in, which must therefore stay loaded until the last job has
    // run.
    const host::DatabaseApi& api;
    void* pointer;

    template <typename Api>
    const Api& Loaded() const {
        return api;
    }
    // Owner and handle are ignored, since both were checked before the job was posted.
    void* Resolve(uint64_t, int64_t, Library) const { return pointer; }
    // The main thread forgot the instance when it handed its Destroy over.
    void Forget(uint64_t, int64_t, Library) const {}
};

using WorkerInvoker = wire::Value (*)(WorkerCalls&, uint64_t, const std::vector<wire::Value>&);

// The null entry of an Init keeps the later entries at their places; PluginCalls::Invoke refuses
// an Init before it reads this table.
template <auto Member, size_t Index>
constexpr WorkerInvoker WorkerInvokerOf() {
    // An Init makes an instance, which only the main thread does.
    if constexpr (kExports[Index].isInit)
        return nullptr;
    else
        return &Invoke<host::DatabaseApi, Member, Index, WorkerCalls>;
}

#define NERLO_SHELL_DB_WORKER_INVOKER(member, name) WorkerInvokerOf<&host::DatabaseApi::member, IndexOf(#name)>(),
// The database exports are the last block of kExports, so an index minus this number is the place
// in kWorkerInvokers. The assertion below fails if the block does not reach the end.
constexpr size_t kFirstDatabaseExport = IndexOf("ndb_InitNerloDBInterface");
constexpr WorkerInvoker kWorkerInvokers[] = {NERLO_DATABASE_EXPORTS(NERLO_SHELL_DB_WORKER_INVOKER)};
static_assert(kFirstDatabaseExport + std::size(kWorkerInvokers) == kExportCount);

}  // namespace

PluginCalls::PluginCalls(std::string pluginDirectory, LogFolder logs, MainThreadInbox& inbox, EventSink sink,
                         std::function<void()> afterPump)
    : directory_(std::move(pluginDirectory)),
      logs_(std::move(logs)),
      inbox_(inbox),
      sink_(std::move(sink)),
      afterPump_(std::move(afterPump)) {
    // The plug-ins' loop is driven from GLib's main loop: when its descriptor becomes readable,
    // the waiting messages are pumped on the main thread.
    loopWatch_ = g_unix_fd_add(
        np_GetLoopFd(), G_IO_IN,
        [](gint, GIOCondition, gpointer self) -> gboolean {
            np_PumpMessages(0);
            static_cast<PluginCalls*>(self)->afterPump_();
            return G_SOURCE_CONTINUE;
        },
        this);
}

PluginCalls::~PluginCalls() {
    while (!instances_.empty()) {
        // Taken out of the map before its Destroy, so an event that arrives meanwhile finds no
        // instance and is dropped.
        Instance instance = std::move(instances_.begin()->second);
        instances_.erase(instances_.begin());
        DestroyInstance(instance);
    }
    // The library must not be unloaded under a worker still running a call.
    inbox_.RunUntil([this] { return retired_.empty(); });
    // No thread is left to post: what they posted runs now, while this object still exists.
    inbox_.RunPending();
    if (loopWatch_) g_source_remove(loopWatch_);
}

template <typename Api>
const Api& PluginCalls::Loaded() {
    // Loads a plug-in at its first use. A failed load leaves the slot empty, so the next call
    // tries again, and the page sees the loader's message as a CallRefused.
    auto load = [this](auto& slot, auto loader) -> const Api& {
        if (!slot) {
            try {
                slot.emplace(loader(directory_));
            } catch (const host::LoadError& error) {
                throw CallRefused(error.what());
            }
        }
        return slot->api;
    };
    if constexpr (std::is_same_v<Api, host::WebSocketApi>) return load(webSocket_, &host::LoadWebSocketPlugin);
    if constexpr (std::is_same_v<Api, host::TcpApi>) return load(tcp_, &host::LoadTcpPlugin);
    if constexpr (std::is_same_v<Api, host::DatabaseApi>) return load(database_, &host::LoadDatabasePlugin);
}

wire::Value PluginCalls::Call(uint64_t owner, uint16_t index, const std::vector<wire::Value>& args) {
    const ExportInfo& info = kExports[index];
    // A direct call runs on the main thread, so the worker must be idle first or two threads would
    // use one database handle. Completions run during this wait.
    if (info.library == Library::Database && !info.isInit) WaitForWorker(args[0].integer);
    if (LogArgumentsOf(index)) {
        // The page's arguments are const here, so the confined paths go into a copy.
        std::vector<wire::Value> confined = args;
        ConfineLogArguments(index, confined);
        return kInvokers[index](*this, owner, confined);
    }
    return kInvokers[index](*this, owner, args);
}

// Only for an export listed in kLogArguments; the entry is used without a null check.
void PluginCalls::ConfineLogArguments(uint16_t index, std::vector<wire::Value>& args) const {
    const LogArguments& log = *LogArgumentsOf(index);
    const std::string_view name = kExports[index].name;
    wire::Value& folder = args[log.folder];
    // The database library's empty folder means no log of its own; it stays so.
    const bool keep = folder.kind != wire::Value::Kind::Text || (log.fileName == kNone && folder.text.empty());
    // A null folder passes unchanged. With the root /r, the text "a/b" becomes /r/a/b, and an
    // empty text becomes the root for the two servers.
    if (!keep) {
        auto inside = logs_.Confine(folder.text);
        if (!inside)
            throw CallRefused(std::string(name) + ": the log folder '" + Utf16ToUtf8(folder.text) +
                              "' is not inside the shell's log folder (give a relative path without '..'; "
                              "nerlo-shell --log-dir DIR chooses the folder, now " +
                              logs_.Root() + ")");
        folder.text = std::move(*inside);
    }
    if (log.fileName == kNone) return;
    const wire::Value& file = args[log.fileName];
    if (file.kind == wire::Value::Kind::Text && !LogFolder::IsPlainName(file.text))
        throw CallRefused(std::string(name) + ": the log file name '" + Utf16ToUtf8(file.text) +
                          "' names a folder; give a name only");
}

void PluginCalls::Invoke(uint64_t owner, int64_t callId, uint16_t index, std::vector<wire::Value> args) {
    const ExportInfo& info = kExports[index];
    if (info.library != Library::Database || info.isInit)
        throw CallRefused(std::string(info.name) +
                          " is no asynchronous call: nerlo.invoke takes the database exports that act on an instance");
    // Done before the handle is looked up, so a bad folder is refused even for an unknown handle.
    if (LogArgumentsOf(index)) ConfineLogArguments(index, args);
    const int64_t handle = args[0].integer;
    auto found = instances_.find(handle);
    if (found == instances_.end() || found->second.owner != owner || found->second.library != Library::Database) {
        // Runs at once on the main thread, where Resolve turns the handle into null, so no
        // instance is touched.
        sink_(owner, Settled(callId, ValueJson(kInvokers[index](*this, owner, args))));
        return;
    }
    Instance& instance = found->second;
    DatabaseWorker& worker = WorkerOf(instance);
    // The pointer is copied now because the worker may not read the map. The plug-in is surely
    // loaded, since an instance of it exists.
    const WorkerCalls target{database_->api, instance.pointer};
    if (info.isDestroy) {
        // The page's handle ends now; the library's instance once the calls before it ran.
        RetireWorker(instance, [this, owner, callId](int32_t result) {
            // Sent without looking the handle up, since it has left the map by then.
            sink_(owner, Settled(callId, AsciiToUtf16(std::to_string(result))));
        });
        // instance refers into this entry, so the entry may go only after RetireWorker has taken
        // the worker out of it.
        instances_.erase(found);
        return;
    }
    // args moves into the job, which keeps the texts alive that the export gets as plain pointers.
    worker.Post([this, owner, callId, index, handle, target, args = std::move(args)]() mutable {
        // The captured target is const, but the caller takes a changeable reference.
        WorkerCalls calls = target;
        // Texts are copied into the result here on the worker, so the completion never reads the
        // library's memory.
        const wire::Value result = kWorkerInvokers[index - kFirstDatabaseExport](calls, owner, args);
        return DatabaseWorker::Completion([this, owner, callId, handle, result] {
            // Nothing for a document that ended meanwhile.
            if (instances_.contains(handle)) sink_(owner, Settled(callId, ValueJson(result)));
        });
    });
}

void PluginCalls::FetchRows(uint64_t owner, int64_t callId, int64_t handle) {
    auto found = instances_.find(handle);
    if (found == instances_.end() || found->second.owner != owner || found->second.library != Library::Database) {
        sink_(owner, Settled(callId, u"[]"));
        return;
    }
    Instance& instance = found->second;
    const host::DatabaseApi& api = database_->api;
    auto* pointer = static_cast<NDB_HANDLE>(instance.pointer);
    WorkerOf(instance).Post([this, owner, callId, handle, &api, pointer] {
        // The rows go straight into their JSON: a large result is held once.
        std::u16string rows = u"[";
        const int32_t columns = api.GetResultFieldCount(pointer);
        // With no columns, or a negative count, nothing is fetched and the page gets []. A fetch
        // result other than 1 ends the rows.
        while (columns > 0 && api.GetResultRecordFetch(pointer) == 1) {
            // A size above 1 means a row is already there: two rows give [["a","b"],["c","d"]].
            rows += rows.size() > 1 ? u",[" : u"[";
            for (int32_t i = 0; i < columns; ++i) {
                if (i) rows += u',';
                const NP_WCHAR* value = api.GetFieldValue(pointer, i);
                // A null value is written as an empty text, so every row has the same number of
                // texts.
                AppendJsonString(rows, value ? Utf16View(value) : std::u16string_view());
            }
            rows += u']';
        }
        rows += u']';
        return DatabaseWorker::Completion([this, owner, callId, handle, rows = std::move(rows)] {
            if (instances_.contains(handle)) sink_(owner, Settled(callId, rows));
        });
    });
}

DatabaseWorker& PluginCalls::WorkerOf(Instance& instance) {
    if (!instance.worker) instance.worker = std::make_unique<DatabaseWorker>(inbox_);
    return *instance.worker;
}

// Destroy queues behind the jobs already posted, so they still have a live instance. A null then
// means nobody wants the result.
void PluginCalls::RetireWorker(Instance& instance, std::function<void(int32_t)> then) {
    DatabaseWorker& worker = WorkerOf(instance);
    const host::DatabaseApi& api = database_->api;
    auto* pointer = static_cast<NDB_HANDLE>(instance.pointer);
    worker.Post([this, &api, pointer, &worker, then = std::move(then)] {
        const int32_t result = api.Destroy(pointer);
        // Runs on the main thread, the only one that touches retired_. The worker may not be
        // erased in the job itself, as its thread would then have to wait for its own end.
        return DatabaseWorker::Completion([this, &worker, then, result] {
            // Its thread has nothing left to run: ending it waits for no call.
            std::erase_if(retired_, [&](const auto& retired) { return retired.get() == &worker; });
            if (then) then(result);
        });
    });
    // Safe after the post, since the completion needs the main thread, which is still here. Moving
    // the pointer leaves the worker at the address the job captured.
    retired_.push_back(std::move(instance.worker));
}

void PluginCalls::WaitForWorker(int64_t handle) {
    auto found = instances_.find(handle);
    // Without a worker no asynchronous call was ever made, so there is nothing to wait for.
    if (found == instances_.end() || !found->second.worker) return;
    const DatabaseWorker& worker = *found->second.worker;
    // The instance stays: only the main thread, busy here, ends instances.
    inbox_.RunUntil([&worker] { return worker.Idle(); });
}

void* PluginCalls::Resolve(uint64_t owner, int64_t handle, Library library) const {
    auto found = instances_.find(handle);
    if (found == instances_.end() || found->second.owner != owner || found->second.library != library) return nullptr;
    return found->second.pointer;
}

NP_HWND PluginCalls::NewNotifyWindow() {
    // The slot holds 0 until Register fills it. Handles start at 1, so an event during the Init
    // finds no instance. The window's callback shares the slot and reads it at each event.
    pendingSlot_ = std::make_shared<int64_t>(0);
    pendingWindow_ = std::make_unique<host::NotifyWindow>(
        [this, slot = pendingSlot_](const host::ServerEvent& event) { OnEvent(*slot, event); });
    return pendingWindow_->Handle();
}

void PluginCalls::DiscardNotifyWindow() {
    pendingWindow_.reset();
    pendingSlot_.reset();
}

int64_t PluginCalls::Register(uint64_t owner, Library library, void* pointer) {
    // Numbers only go up and are not reused, so an old handle cannot reach a newer instance.
    // NewNotifyWindow must have run before, as the slot is written without a check.
    const int64_t handle = nextHandle_++;
    *pendingSlot_ = handle;
    instances_.emplace(handle, Instance{owner, library, pointer, std::move(pendingWindow_), false, nullptr});
    pendingSlot_.reset();
    return handle;
}

void PluginCalls::Forget(uint64_t owner, int64_t handle, Library library) {
    // A Destroy called with a wrong handle gets here too and must not remove another page's
    // instance.
    if (!Resolve(owner, handle, library)) return;
    // The instance is gone; its window goes with the events still queued for it.
    instances_.erase(handle);
}

void PluginCalls::SetAttachData(uint64_t owner, int64_t handle, bool on) {
    auto found = instances_.find(handle);
    if (found != instances_.end() && found->second.owner == owner) found->second.attachData = on;
}

void PluginCalls::ReleaseOwner(uint64_t owner) {
    for (auto it = instances_.begin(); it != instances_.end();) {
        if (it->second.owner != owner) {
            ++it;
            continue;
        }
        Instance instance = std::move(it->second);
        // The iterator moves on before the Destroy, so changes to the map during that call cannot
        // leave it pointing at the erased entry.
        it = instances_.erase(it);
        DestroyInstance(instance);
    }
}

// The caller has already taken the instance out of the map. With a worker the Destroy is only
// queued and this returns at once; otherwise it has run on return.
void PluginCalls::DestroyInstance(Instance& instance) {
    if (instance.worker) {
        RetireWorker(instance, nullptr);
        return;
    }
    switch (instance.library) {
        case Library::WebSocket:
            webSocket_->api.Destroy(instance.pointer);
            break;
        case Library::Tcp:
            tcp_->api.Destroy(instance.pointer);
            break;
        case Library::Database:
            database_->api.Destroy(static_cast<NDB_HANDLE>(instance.pointer));
            break;
    }
}

void PluginCalls::OnEvent(int64_t handle, const host::ServerEvent& event) {
    auto found = instances_.find(handle);
    // Drops events that come before Register or after the instance has left the map.
    if (found == instances_.end()) return;
    const Instance& instance = found->second;
    std::optional<std::u16string> data;
    // The text is fetched only if the page asked for it; otherwise the detail carries just the key
    // and the length.
    if (const auto* received = std::get_if<host::DataReceived>(&event); received && instance.attachData) {
        const NP_BSTR text = instance.library == Library::WebSocket
                                 ? webSocket_->api.GetData(instance.pointer, received->dataKey.c_str())
                                 : tcp_->api.GetData(instance.pointer, received->dataKey.c_str());
        data = host::TakeBstr(text);
    }
    std::optional<std::u16string> origin;
    if (const auto* connected = std::get_if<host::SessionConnected>(&event);
        connected && instance.library == Library::WebSocket)
        origin = SessionOrigin(connected->session.socketKey);
    // A text that was not fetched goes in as null and its member is left out. An event of no known
    // kind gives no detail, and the page hears nothing.
    if (auto detail = EventDetail(event, handle, data ? &*data : nullptr, origin ? &*origin : nullptr))
        sink_(instance.owner, *detail);
}

}  // namespace nerlo::shell
