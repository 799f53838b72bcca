/*
 * Creates server instances through a plug-in's function table and starts them, turning refusals
 * into exceptions that name the server and its port. A Create function calls Init and wraps the
 * handle it gets in a ServerInstance, which destroys it later; Start is a separate step that makes
 * it listen. The log settings and name stay in the instance, so a failed Start can look for the
 * cause in its log.
 */
#include "client/services/server_instance.h"

#include "client/services/start_failure.h"
#include "nerlo/server_results.h"
#include "platform/text/utf.h"

namespace nerlo::host {
namespace {

constexpr int32_t kSendTimeoutMs = 5000;

// Init's log arguments: all absent when the instance runs without a log. The
// texts point into log and fileName, which outlive the Init call.
struct LogArguments {
    int16_t flag;
    Text path;
    Text fileName;
    Text level;
    int16_t encode;
};

LogArguments ForInit(const LogSettings& log, const std::u16string& fileName) {
    if (log.directory.empty()) return {0, nullptr, nullptr, nullptr, 0};
    return {1, log.directory.c_str(), fileName.c_str(), log.level.c_str(), static_cast<int16_t>(log.encode ? 1 : 0)};
}

std::string Utf8(const std::u16string& text) {
    return Utf16ToUtf8(text);
}

}  // namespace

std::u16string TakeBstr(NP_BSTR text) {
    BstrPtr owned(text);
    if (!owned) return {};
    // The copy is built before owned releases the text, and its length comes from the string's own
    // count, not from a terminating zero.
    return std::u16string(owned.get(), np_SysStringLen(owned.get()));
}

template <typename Api>
void ServerInstance<Api>::Start() {
    uint16_t code = api_.Start(handle_, 0);
    if (code != NERLO_DONE)
        throw std::runtime_error("cannot start the " + description_ + ": " + StartFailureReason(code, log_, logName_));
}

// Start is defined only here, so both tables need their instantiation for other source files to
// link.
template class ServerInstance<WebSocketApi>;
template class ServerInstance<TcpApi>;

std::unique_ptr<WebSocketServer> CreateWebSocketServer(const WebSocketApi& api, const std::u16string& name,
                                                       NP_HWND window, int port, const LogSettings& log) {
    LogArguments l = ForInit(log, name);
    PluginHandle handle =
        api.Init(name.c_str(), window, port, kSendTimeoutMs, l.flag, l.path, l.fileName, l.level, l.encode);
    std::string description = "WebSocket server " + Utf8(name) + " on port " + std::to_string(port);
    // Checked before an instance exists, because its destructor would pass the null handle to
    // Destroy.
    if (!handle) throw std::runtime_error("the " + description + " refused its settings");
    return std::make_unique<WebSocketServer>(api, handle, description, log, name);
}

std::unique_ptr<TcpServer> CreateTcpServer(const TcpApi& api, const std::u16string& name, NP_HWND window, int port,
                                           int width, const LogSettings& log) {
    LogArguments l = ForInit(log, name);
    PluginHandle handle =
        api.Init(name.c_str(), window, port, kSendTimeoutMs, /*nUtf8Flag=*/1, static_cast<int16_t>(width),
                 /*nLenIncFlag=*/0, l.flag, l.path, l.fileName, l.level, l.encode);
    std::string description = "TCP server " + Utf8(name) + " on port " + std::to_string(port);
    if (!handle) throw std::runtime_error("the " + description + " refused its settings");
    // The instance keeps a reference to api, so the table must outlive it.
    return std::make_unique<TcpServer>(api, handle, description, log, name);
}

}  // namespace nerlo::host
