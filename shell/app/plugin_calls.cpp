#include "shell/app/plugin_calls.h"

#include <glib-unix.h>

#include <iostream>
#include <type_traits>
#include <utility>
#include <variant>

#include "host/services/server_instance.h"
#include "platform/text/utf.h"
#include "shell/app/event_detail.h"

namespace nerlo::shell {
namespace {

constexpr size_t IndexOf(std::string_view name) {
    for (size_t i = 0; i < kExportCount; ++i)
        if (kExports[i].name == name) return i;
    return kExportCount;
}

// One argument of export Index at C position I, from the page's values.
template <size_t Index, size_t I, typename T>
T Argument(PluginCalls& calls, uint64_t owner, const std::vector<wire::Value>& args) {
    constexpr const ExportInfo& info = kExports[Index];
    constexpr ArgKind kind = info.args[I];
    // The page's values skip the notify window (the second argument of an Init).
    constexpr size_t page = info.isInit && I > 1 ? I - 1 : I;
    if constexpr (kind == ArgKind::Window) {
        return static_cast<T>(calls.NotifyHandle());
    } else if constexpr (kind == ArgKind::Text) {
        const wire::Value& value = args[page];
        return value.kind == wire::Value::Kind::Text ? value.text.c_str() : nullptr;
    } else if constexpr (kind == ArgKind::Handle) {
        return static_cast<T>(calls.Resolve(owner, args[page].integer, info.library));
    } else {
        // Integers reach the export as C would convert them to its parameter.
        return static_cast<T>(args[page].integer);
    }
}

template <size_t Index, typename R>
wire::Value Result(PluginCalls& calls, uint64_t owner, const std::vector<wire::Value>& args, R result) {
    constexpr const ExportInfo& info = kExports[Index];
    if constexpr (info.result == ResultKind::NewHandle) {
        return wire::Value::Int(result ? calls.Register(owner, info.library, result) : 0);
    } else if constexpr (info.result == ResultKind::OwnedText) {
        if (!result) return {};
        host::BstrPtr owned(result);
        return wire::Value::Str(std::u16string(result, np_SysStringLen(result)));
    } else if constexpr (info.result == ResultKind::LibraryText) {
        if (!result) return {};
        return wire::Value::Str(std::u16string(Utf16View(result)));
    } else {
        if constexpr (info.isDestroy) calls.Forget(owner, args[0].integer, info.library);
        return wire::Value::Int(static_cast<int64_t>(result));
    }
}

template <size_t Index, typename R, typename... A, size_t... I>
wire::Value Apply(R (*fn)(A...), PluginCalls& calls, uint64_t owner, const std::vector<wire::Value>& args,
                  std::index_sequence<I...>) {
    if constexpr (std::is_void_v<R>) {
        fn(Argument<Index, I, A>(calls, owner, args)...);
        return {};
    } else {
        return Result<Index>(calls, owner, args, fn(Argument<Index, I, A>(calls, owner, args)...));
    }
}

template <typename Api, auto Member, size_t Index>
wire::Value Invoke(PluginCalls& calls, uint64_t owner, const std::vector<wire::Value>& args) {
    static_assert(Index < kExportCount);
    const auto fn = calls.Loaded<Api>().*Member;
    return Apply<Index>(fn, calls, owner, args,
                        std::make_index_sequence<detail::Signature<std::remove_const_t<decltype(fn)>>::kArity>{});
}

using Invoker = wire::Value (*)(PluginCalls&, uint64_t, const std::vector<wire::Value>&);

#define NERLO_SHELL_WS_INVOKER(member, name) &Invoke<host::WebSocketApi, &host::WebSocketApi::member, IndexOf(#name)>,
#define NERLO_SHELL_TCP_INVOKER(member, name) &Invoke<host::TcpApi, &host::TcpApi::member, IndexOf(#name)>,
#define NERLO_SHELL_DB_INVOKER(member, name) &Invoke<host::DatabaseApi, &host::DatabaseApi::member, IndexOf(#name)>,

constexpr Invoker kInvokers[] = {NERLO_WEBSOCKET_EXPORTS(NERLO_SHELL_WS_INVOKER) NERLO_TCP_EXPORTS(
    NERLO_SHELL_TCP_INVOKER) NERLO_DATABASE_EXPORTS(NERLO_SHELL_DB_INVOKER)};
static_assert(std::size(kInvokers) == kExportCount);

}  // namespace

PluginCalls::PluginCalls(std::string pluginDirectory, EventSink sink, std::function<void()> afterPump)
    : directory_(std::move(pluginDirectory)), sink_(std::move(sink)), afterPump_(std::move(afterPump)) {
    notifyWindow_ = std::make_unique<host::NotifyWindow>([this](const host::ServerEvent& e) { OnEvent(e); });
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
        const Instance instance = instances_.begin()->second;
        instances_.erase(instances_.begin());
        DestroyInstance(instance);
    }
    notifyWindow_.reset();
    if (loopWatch_) g_source_remove(loopWatch_);
}

template <typename Api>
const Api& PluginCalls::Loaded() {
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
    return kInvokers[index](*this, owner, args);
}

void* PluginCalls::Resolve(uint64_t owner, int64_t handle, Library library) const {
    auto found = instances_.find(handle);
    if (found == instances_.end() || found->second.owner != owner || found->second.library != library) return nullptr;
    return found->second.pointer;
}

int64_t PluginCalls::Register(uint64_t owner, Library library, void* pointer) {
    const int64_t handle = nextHandle_++;
    instances_.emplace(handle, Instance{owner, library, pointer});
    byPointer_[reinterpret_cast<uintptr_t>(pointer)] = handle;
    return handle;
}

void PluginCalls::Forget(uint64_t owner, int64_t handle, Library library) {
    void* pointer = Resolve(owner, handle, library);
    if (!pointer) return;
    instances_.erase(handle);
    byPointer_.erase(reinterpret_cast<uintptr_t>(pointer));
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
        const Instance instance = it->second;
        it = instances_.erase(it);
        byPointer_.erase(reinterpret_cast<uintptr_t>(instance.pointer));
        DestroyInstance(instance);
    }
}

void PluginCalls::DestroyInstance(const Instance& instance) {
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

void PluginCalls::OnEvent(const host::ServerEvent& event) {
    const uint64_t server = std::visit(
        [](const auto& e) -> uint64_t {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, host::SocketError>) return e.server;
            if constexpr (std::is_same_v<E, host::UnexpectedMessage>) return 0;
            if constexpr (!std::is_same_v<E, host::SocketError> && !std::is_same_v<E, host::UnexpectedMessage>)
                return e.session.server;
        },
        event);
    // Events of an instance the page has destroyed meanwhile are dropped.
    auto handle = byPointer_.find(static_cast<uintptr_t>(server));
    if (handle == byPointer_.end()) return;
    const Instance& instance = instances_.at(handle->second);
    std::optional<std::u16string> data;
    if (const auto* received = std::get_if<host::DataReceived>(&event); received && instance.attachData) {
        const NP_BSTR text = instance.library == Library::WebSocket
                                 ? webSocket_->api.GetData(instance.pointer, received->dataKey.c_str())
                                 : tcp_->api.GetData(instance.pointer, received->dataKey.c_str());
        data = host::TakeBstr(text);
    }
    if (auto detail = EventDetail(event, handle->second, data ? &*data : nullptr)) sink_(instance.owner, *detail);
}

}  // namespace nerlo::shell
