// One running server instance of a server plug-in, destroyed with the object.
// The WebSocket and TCP tables share the calls used here, so one template serves both.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "client/loader/plugin_api.h"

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
    // log and logName tell where the instance logs, to read back why a start failed.
    ServerInstance(const Api& api, PluginHandle handle, std::string description, LogSettings log,
                   std::u16string logName)
        : api_(api),
          handle_(handle),
          description_(std::move(description)),
          log_(std::move(log)),
          logName_(std::move(logName)) {}
    ~ServerInstance() { api_.Destroy(handle_); }
    ServerInstance(const ServerInstance&) = delete;
    ServerInstance& operator=(const ServerInstance&) = delete;

    // Listens on the port given at creation; std::runtime_error naming the cause otherwise
    // ("cannot start the ... on port 9000: bind: Address already in use (code 3)").
    void Start();
    uint16_t SendByKey(uint64_t socketKey, const std::u16string& text) { return SendByKey(socketKey, text.c_str()); }
    uint16_t SendByKey(uint64_t socketKey, const NP_WCHAR* text) {
        return api_.SendDataByKey(handle_, socketKey, text);
    }
    // The received message stored under dataKey (empty when there is none).
    std::u16string TakeData(const std::u16string& dataKey) { return TakeBstr(FetchData(dataKey).release()); }
    // The same as the counted string the plug-in returned, without a copy (null when it returned none).
    BstrPtr FetchData(const std::u16string& dataKey) { return BstrPtr(api_.GetData(handle_, dataKey.c_str())); }
    int32_t SessionCount() { return api_.GetSessionCount(handle_); }
    const Api& Table() const { return api_; }
    PluginHandle Handle() const { return handle_; }

  private:
    const Api& api_;
    PluginHandle handle_;
    std::string description_;
    LogSettings log_;
    std::u16string logName_;
};

using WebSocketServer = ServerInstance<WebSocketApi>;
using TcpServer = ServerInstance<TcpApi>;

// Creates an instance (not yet listening); std::runtime_error when Init refuses.
std::unique_ptr<WebSocketServer> CreateWebSocketServer(const WebSocketApi& api, const std::u16string& name,
                                                       NP_HWND window, int port, const LogSettings& log);
std::unique_ptr<TcpServer> CreateTcpServer(const TcpApi& api, const std::u16string& name, NP_HWND window, int port,
                                           int width, const LogSettings& log);

}  // namespace nerlo::host
