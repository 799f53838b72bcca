// nerlo-host echo: every received message is fetched and sent back by session key.
#include <cstdio>
#include <iostream>
#include <optional>

#include "client/events/notify_window.h"
#include "client/loader/plugins.h"
#include "client/services/echo_reply.h"
#include "host/commands/bind_option.h"
#include "host/commands/commands.h"
#include "host/commands/log_options.h"
#include "host/commands/send_mode_option.h"
#include "host/commands/session_limit_options.h"

namespace nerlo::host {
namespace {

constexpr const char* kUsage =
    "usage: nerlo-host echo (--ws-port N | --tcp-port N) [--bind ADDRESS] [--blocking-sends] [session limits]\n"
    "                       [--width N] [log options]\n"
    "Sends every received message back to the session it came from.\n"
    "  --ws-port N        WebSocket echo on port N\n"
    "  --tcp-port N       TCP echo on port N (length-prefixed messages)\n"
    "  --width N          digits of the TCP length field, 1 to 31 (default 4)\n";

// The options were --ws and --tcp before they were named as in the demo; the old names still work.
void OldOptionName(const std::string& oldName, const char* newName) {
    std::cerr << "nerlo-host: " << oldName << " is now " << newName << " (the old name still works)\n";
}

struct EchoOptions {
    std::optional<int> wsPort;
    std::optional<int> tcpPort;
    int width = 4;
    std::string bindAddress = kDefaultBindAddress;
    bool blockingSends = false;
    SessionLimits limits;
    LogOptions log;
};

// Words are taken until none are left, so options may come in any order and a repeated port or
// width replaces the earlier one.
EchoOptions ParseEchoOptions(Arguments& args) {
    EchoOptions options;
    while (!args.Done()) {
        std::string word = args.Take();
        if (word == "--help" || word == "-h") {
            std::fputs(kUsage, stdout);
            std::fputs(kBindOptionHelp, stdout);
            std::fputs(kSendModeOptionHelp, stdout);
            std::fputs(kSessionLimitOptionsHelp, stdout);
            std::fputs(kLogDirOnlyWhenGivenHelp, stdout);
            std::fputs(kLogLevelAndEncodeHelp, stdout);
            std::exit(0);
        } else if (word == "--ws-port" || word == "--ws") {
            if (word == "--ws") OldOptionName(word, "--ws-port");
            options.wsPort = args.Port(word);
        } else if (word == "--tcp-port" || word == "--tcp") {
            if (word == "--tcp") OldOptionName(word, "--tcp-port");
            options.tcpPort = args.Port(word);
        } else if (word == "--width") {
            // Number() has already held the value to 1 to 31, so the cast to int loses nothing.
            options.width = static_cast<int>(args.Number(word, 1, 31));
        } else if (!TakeBindOption(word, args, options.bindAddress) &&
                   !TakeSendModeOption(word, options.blockingSends) &&
                   !TakeSessionLimitOption(word, args, options.limits) && !TakeLogOption(word, args, options.log)) {
            // Reached only when all four Take functions returned false. The && chain stops at the
            // first one that consumes the word, so no later one can take its value as well.
            UnknownOption(word);
        }
    }
    // Equal answers mean both ports or neither. With --ws-port 9000 alone it is true against false
    // and passes; adding --tcp-port 9100 makes it true against true and throws.
    if (options.wsPort.has_value() == options.tcpPort.has_value())
        throw UsageError("echo needs exactly one of --ws-port N and --tcp-port N (see --help)");
    return options;
}

// Takes the caller's own pointer by reference: ownership stays in RunEcho, whose event callback
// reads the same variable.
template <typename Server>
int Serve(std::unique_ptr<Server>& server, const char* what, int port, const std::string& address) {
    server->Start();
    CatchStopSignals();  // before the ready line, so that a stop right after it is clean
    std::cout << "nerlo-host echo: " << what << " echo listening on port " << port << " (" << ListeningText(address)
              << ")" << std::endl;
    PumpUntilStopped();
    return 0;
}

}  // namespace

int RunEcho(Arguments& args) {
    EchoOptions options = ParseEchoOptions(args);
    ListenOn(options.bindAddress);
    // Must come before Serve() starts the server, because the mode applies to servers started on
    // this thread afterwards.
    UseSendMode(options.blockingSends);
    ApplySessionLimits(options.limits);
    // The empty default means that echo logs only when --log-dir names a folder.
    LogSettings log = ResolveLogSettings(options.log, "");
    const std::string directory = PluginDirectory();
    if (options.wsPort) {
        // Declared first so that it is destroyed last, after the window and the server made from
        // its api.
        auto plugin = LoadWebSocketPlugin(directory);
        // The server needs window.Handle() and the window's callback needs the server, so the
        // pointer is declared empty, captured by reference and filled last. The callback
        // dereferences it, so no event may be handled before the assignment below.
        std::unique_ptr<WebSocketServer> server;
        NotifyWindow window([&](const ServerEvent& event) { EchoReceivedMessage(*server, event); });
        server = CreateWebSocketServer(plugin.api, u"EchoWebSocket", window.Handle(), *options.wsPort, log);
        return Serve(server, "WebSocket", *options.wsPort, options.bindAddress);
    }
    // Here tcpPort is certainly set: the parser demands exactly one port, and the WebSocket branch
    // has returned.
    auto plugin = LoadTcpPlugin(directory);
    std::unique_ptr<TcpServer> server;
    NotifyWindow window([&](const ServerEvent& event) { EchoReceivedMessage(*server, event); });
    server = CreateTcpServer(plugin.api, u"EchoTcp", window.Handle(), *options.tcpPort, options.width, log);
    return Serve(server, "TCP", *options.tcpPort, options.bindAddress);
}

}  // namespace nerlo::host
