// One running server instance of a server plug-in, destroyed with the object.
// The WebSocket and TCP tables share the calls used here, so one template serves both.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "host/loader/plugin_api.h"

namespace nerlo::host {

// Where and how an instance logs; empty directory = no log.
struct LogSettings {
    std::u16string directory;  // absolute
    std::u16string level = u"INFO";
    bool encode = false;
};

struct BstrRelease {
    void operator()(NP_WCHAR* text) const { np_SysFreeString(text); }
};
using BstrPtr = std::unique_ptr<NP_WCHAR, BstrRelease>;

// The text of a counted string the caller owns, which is released here.
std::u16string TakeBstr(NP_BSTR text);

template <typename Api>
class ServerInstance {
  public:
    ServerInstance(const Api& api, PluginHandle handle, std::string description)
        : api_(api), handle_(handle), description_(std::move(description)) {}
    ~ServerInstance() { api_.Destroy(handle_); }
    ServerInstance(const ServerInstance&) = delete;
    ServerInstance& operator=(const ServerInstance&) = delete;

    // Listens on the port given at creation; std::runtime_error naming the cause otherwise.
    void Start() {
        uint16_t code = api_.Start(handle_, 0);
        if (code != 0) throw std::runtime_error(StartFailure(description_, code));
    }
    uint16_t SendByKey(uint64_t socketKey, const std::u16string& text) {
        return api_.SendDataByKey(handle_, socketKey, text.c_str());
    }
    // The received message stored under dataKey (empty when there is none).
    std::u16string TakeData(const std::u16string& dataKey) { return TakeBstr(api_.GetData(handle_, dataKey.c_str())); }
    int32_t SessionCount() { return api_.GetSessionCount(handle_); }
    const Api& Table() const { return api_; }
    PluginHandle Handle() const { return handle_; }

  private:
    static std::string StartFailure(const std::string& description, uint16_t code);

    const Api& api_;
    PluginHandle handle_;
    std::string description_;
};

using WebSocketServer = ServerInstance<WebSocketApi>;
using TcpServer = ServerInstance<TcpApi>;

// Creates an instance (not yet listening); std::runtime_error when Init refuses.
std::unique_ptr<WebSocketServer> CreateWebSocketServer(const WebSocketApi& api, const std::u16string& name,
                                                       NP_HWND window, int port, const LogSettings& log);
std::unique_ptr<TcpServer> CreateTcpServer(const TcpApi& api, const std::u16string& name, NP_HWND window, int port,
                                           int width, const LogSettings& log);

}  // namespace nerlo::host
