/*
 * Creates server instances through the plug-ins' Init calls and turns their results into C++
 * objects and exceptions. Each Create function prepares the log arguments, calls Init and wraps
 * the handle in a ServerInstance, whose destructor gives it back; listening begins only with a
 * later Start. The file also copies and releases counted strings, and words the failure codes of
 * Start.
 */
#include "host/services/server_instance.h"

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
    // An empty directory switches logging off whatever the level and encode settings say.
    if (log.directory.empty()) return {0, nullptr, nullptr, nullptr, 0};
    return {1, log.directory.c_str(), fileName.c_str(), log.level.c_str(), static_cast<int16_t>(log.encode ? 1 : 0)};
}

std::string Utf8(const std::u16string& text) {
    return Utf16ToUtf8(text);
}

}  // namespace

std::u16string TakeBstr(NP_BSTR text) {
    // Ownership is taken first, so the string is released even if making the copy throws.
    BstrPtr owned(text);
    if (!owned) return {};
    // The stored length is used rather than a search for the terminator, so text with embedded
    // NULs is copied whole.
    return std::u16string(owned.get(), np_SysStringLen(owned.get()));
}

template <typename Api>
std::string ServerInstance<Api>::StartFailure(const std::string& description, uint16_t code) {
    const char* cause = code == 1   ? "no port configured"
                        : code == 2 ? "no socket could be created"
                        : code == 3 ? "listen failed; is the port in use?"
                        : code == 9 ? "the instance is not initialised"
                                    : "unknown code";
    // Code 3 for "TCP server demo on port 9000" reads: cannot start the TCP server demo on port
    // 9000 (code 3: listen failed; is the port in use?).
    return "cannot start the " + description + " (code " + std::to_string(code) + ": " + cause + ")";
}

// StartFailure is defined in this file, not in the header, so each table type needs an
// instantiation here or its users fail to link.
template class ServerInstance<WebSocketApi>;
template class ServerInstance<TcpApi>;

std::unique_ptr<WebSocketServer> CreateWebSocketServer(const WebSocketApi& api, const std::u16string& name,
                                                       NP_HWND window, int port, const LogSettings& log) {
    LogArguments l = ForInit(log, name);
    PluginHandle handle =
        api.Init(name.c_str(), window, port, kSendTimeoutMs, l.flag, l.path, l.fileName, l.level, l.encode);
    std::string description = "WebSocket server " + Utf8(name) + " on port " + std::to_string(port);
    // Thrown before a ServerInstance exists, so its destructor never passes a null handle to
    // Destroy.
    if (!handle) throw std::runtime_error("the " + description + " refused its settings");
    // The instance keeps a reference to api, so the table, and the library behind it, must outlive
    // the server.
    return std::make_unique<WebSocketServer>(api, handle, description);
}

std::unique_ptr<TcpServer> CreateTcpServer(const TcpApi& api, const std::u16string& name, NP_HWND window, int port,
                                           int width, const LogSettings& log) {
    LogArguments l = ForInit(log, name);
    // Text is always set to UTF-8 here, and width is narrowed to 16 bits, so it must fit that
    // range.
    PluginHandle handle =
        api.Init(name.c_str(), window, port, kSendTimeoutMs, /*nUtf8Flag=*/1, static_cast<int16_t>(width),
                 /*nLenIncFlag=*/0, l.flag, l.path, l.fileName, l.level, l.encode);
    std::string description = "TCP server " + Utf8(name) + " on port " + std::to_string(port);
    if (!handle) throw std::runtime_error("the " + description + " refused its settings");
    return std::make_unique<TcpServer>(api, handle, description);
}

}  // namespace nerlo::host
