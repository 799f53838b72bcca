// nerlo-host demo: the chat bridge between WebSocket pages and TCP clients.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

#include "client/events/notify_window.h"
#include "client/loader/plugins.h"
#include "client/services/log_readback.h"
#include "host/chat/chat_room.h"
#include "host/chat/message_store.h"
#include "host/commands/bind_option.h"
#include "host/commands/commands.h"
#include "host/commands/event_printer.h"
#include "host/commands/log_options.h"
#include "host/commands/send_mode_option.h"
#include "host/commands/session_limit_options.h"
#include "host/services/database_session.h"
#include "platform/support/system.h"
#include "platform/text/utf.h"

namespace nerlo::host {
namespace {

constexpr const char* kUsage =
    "usage: nerlo-host demo [--ws-port N] [--tcp-port N] [--bind ADDRESS] [--blocking-sends] [session limits]\n"
    "                       [--width N] [log options] [--db KIND ...]\n"
    "A chat bridge: every text from any client goes to every WebSocket and TCP session.\n"
    "Open the page it prints in a browser; TCP clients send length-prefixed text.\n"
    "  --ws-port N        WebSocket port (default 9000)\n"
    "  --tcp-port N       TCP port (default 9100)\n"
    "  --width N          digits of the TCP length field, 1 to 31 (default 4)\n"
    "  --verbose          also show each message's data key and each ping answered\n";

// The TCP server's name, which is also the base name of its log files.
constexpr const char16_t* kTcpLogName = u"DemoTcp";

constexpr const char* kDatabaseHelp =
    "With --db the messages are also stored in the table nerlo_demo_messages and the\n"
    "last ones are replayed to every new page:\n";

// The default ports and width are repeated in the text of kUsage, and 9000 again in DemoPage, so a
// change here has to be made there too.
struct DemoOptions {
    int wsPort = 9000;
    int tcpPort = 9100;
    int width = 4;
    bool verbose = false;
    std::string bindAddress = kDefaultBindAddress;
    bool blockingSends = false;
    SessionLimits limits;
    LogOptions log;
    bool useDatabase = false;
    DatabaseTarget database;
};

// Words are taken left to right, so a later --width replaces an earlier one, and --help prints and
// exits before anything after it is read.
DemoOptions ParseDemoOptions(Arguments& args) {
    DemoOptions options;
    while (!args.Done()) {
        std::string word = args.Take();
        if (word == "--help" || word == "-h") {
            std::fputs(kUsage, stdout);
            std::fputs(kBindOptionHelp, stdout);
            std::fputs(kSendModeOptionHelp, stdout);
            std::fputs(kSessionLimitOptionsHelp, stdout);
            std::fputs(kLogDirDefaultHelp, stdout);
            std::fputs(kLogLevelAndEncodeHelp, stdout);
            std::fputs(kDatabaseHelp, stdout);
            std::fputs(kDatabaseOptionsHelp, stdout);
            std::exit(0);
        } else if (word == "--ws-port") {
            options.wsPort = args.Port(word);
        } else if (word == "--tcp-port") {
            options.tcpPort = args.Port(word);
        } else if (word == "--width") {
            options.width = static_cast<int>(args.Number(word, 1, 31));
        } else if (word == "--verbose" || word == "-v") {
            options.verbose = true;
        } else if (!TakeBindOption(word, args, options.bindAddress) &&
                   !TakeSendModeOption(word, options.blockingSends) &&
                   !TakeSessionLimitOption(word, args, options.limits) && !TakeLogOption(word, args, options.log) &&
                   !TakeDatabaseOption(word, args, options.database, options.useDatabase)) {
            // Reached when each Take call has declined the word; the && chain stops at the first
            // that accepts it, so no second parser sees an option already consumed.
            UnknownOption(word);
        }
    }
    // Checked after the loop so that defaults count as well: --ws-port 9100 alone clashes with the
    // default TCP port.
    if (options.wsPort == options.tcpPort) throw UsageError("--ws-port and --tcp-port must differ");
    return options;
}

// The installed page (share/nerlo/demo beside the program's bin/), else the source tree's.
std::filesystem::path DemoPageFile() {
    std::filesystem::path installed =
        std::filesystem::path(ExecutableDir()) / NERLO_DATA_DIR_FROM_PROGRAM / "demo" / "index.html";
    if (std::filesystem::is_regular_file(installed)) return std::filesystem::weakly_canonical(installed);
    return std::filesystem::path(NERLO_DEMO_PAGE_DIR) / "index.html";
}

std::string DemoPage(int wsPort) {
    std::filesystem::path page = DemoPageFile();
    // Port 8080 adds "?port=8080" to the link; 9000 leaves it bare.
    return "file://" + page.string() + (wsPort == 9000 ? "" : "?port=" + std::to_string(wsPort));
}

}  // namespace

int RunDemo(Arguments& args) {
    DemoOptions options = ParseDemoOptions(args);
    // ListenOn works for servers started on this thread, so it has to run here, ahead of both
    // Start calls.
    ListenOn(options.bindAddress);
    UseSendMode(options.blockingSends);
    ApplySessionLimits(options.limits);
    LogSettings log = ResolveLogSettings(options.log, DefaultLogFolder());
    // The plug-ins are loaded before the locals that use their api, so they are destroyed after
    // the servers and the store.
    const std::string directory = PluginDirectory();
    auto wsPlugin = LoadWebSocketPlugin(directory);
    auto tcpPlugin = LoadTcpPlugin(directory);
    std::optional<Plugin<DatabaseApi>> dbPlugin;
    if (options.useDatabase) dbPlugin.emplace(LoadDatabasePlugin(directory));

    // Declared before the store, whose report callback refers to it and can be called from the
    // store's constructor, when the index statement is refused.
    EventPrinter printer;
    std::unique_ptr<MessageStore> store;
    if (dbPlugin) {
        // A failed connection or table creation throws here, before either server exists.
        store = std::make_unique<MessageStore>(dbPlugin->api, options.database, log.directory,
                                               [&](const std::string& line) { printer.Note(line); });
    }

    // Empty for now: the room's callback needs these names, the window's callback needs the room,
    // and creating the servers needs the window's handle.
    std::unique_ptr<WebSocketServer> ws;
    std::unique_ptr<TcpServer> tcp;
    ChatRoom room(
        [&](Service service, uint64_t key, const std::u16string& text) {
            // The service decides which server the key is given to. A nonzero code is noted, and
            // the session stays in the room until its closed event.
            uint16_t code = service == Service::WebSocket ? ws->SendByKey(key, text) : tcp->SendByKey(key, text);
            if (code != 0)
                printer.Note("send to session " + std::to_string(key) + " failed, code " + std::to_string(code));
        },
        store.get(), TcpFraming{options.tcpPort, options.width});
    // Connections and closings update the room; a data event is turned into text and handed to
    // Received, which does all the sending, so that this callback just prints the outcome.
    NotifyWindow window([&](const ServerEvent& event) {
        // A message shows as its relay line; its data key only to those who ask.
        if (options.verbose || !std::holds_alternative<DataReceived>(event)) printer.Print(event);
        if (const auto* e = std::get_if<SessionConnected>(&event)) {
            room.Connected(*e);
        } else if (const auto* e = std::get_if<SessionClosed>(&event)) {
            room.Closed(*e);
            // The TCP library tells why it closed a session only in its log.
            const SessionInfo& s = e->session;
            // Address and port together single out the peer in the log. The && below reads the log
            // for TCP closings only.
            std::string peer = Utf16ToUtf8(s.remoteIpAddr) + ":" + std::to_string(s.remotePortNo);
            if (s.service == Service::Tcp && ClosedForBadLengthField(LogTail(log, kTcpLogName), peer))
                printer.Note("reason       " + PeerLabel(s) +
                             ": closed for a bad length field (a message starts with " + "its length in " +
                             std::to_string(options.width) + " decimal digits, at least 1)");
        } else if (const auto* e = std::get_if<DataReceived>(&event)) {
            // The event carries a key, not the text, so the text is taken from the server of the
            // service that the event names.
            std::u16string text =
                e->session.service == Service::WebSocket ? ws->TakeData(e->dataKey) : tcp->TakeData(e->dataKey);
            switch (room.Received(e->session, text)) {
                case Reception::Relayed:
                    // The address label is printed even when the page has a nickname, while the
                    // other clients see the nickname.
                    printer.Note("relay        " + PeerLabel(e->session) + ": " + Utf16ToUtf8(text));
                    break;
                case Reception::Renamed:
                    printer.Note("nick         " + PeerLabel(e->session) + " is now " + room.NameOf(e->session));
                    break;
                case Reception::Answered:
                    if (options.verbose) printer.Note("pong to      " + PeerLabel(e->session));
                    break;
                case Reception::Refused:
                    // Rename has already sent the page its notice, if the room knows the session.
                    break;
            }
        }
    });
    ws = CreateWebSocketServer(wsPlugin.api, u"DemoWebSocket", window.Handle(), options.wsPort, log);
    tcp = CreateTcpServer(tcpPlugin.api, kTcpLogName, window.Handle(), options.tcpPort, options.width, log);
    // Both servers are created before either starts, since a text from one service is relayed
    // through the other's pointer.
    ws->Start();
    tcp->Start();
    CatchStopSignals();  // before the ready line, so that a stop right after it is clean

    // Comes after both Start calls, so a start that throws prints no ready line.
    std::cout << "nerlo-host demo: WebSocket on port " << options.wsPort << ", TCP on port " << options.tcpPort
              << " (length field " << options.width << " digits)\n"
              << "  listens:  " << ListeningText(options.bindAddress) << '\n';
    if (!log.directory.empty())
        std::cout << "  logs:     " << Utf16ToUtf8(log.directory) << " at " << options.log.level
                  << (options.log.encode ? ", encoded" : "") << '\n';
    if (store) std::cout << "  messages: stored in nerlo_demo_messages\n";
    std::cout << "  page:     " << DemoPage(options.wsPort) << "\n  Ctrl-C stops." << std::endl;
    // Stays here until a stop; when the function returns, its locals go in reverse order, among
    // them the window, the room, the TCP server, the WebSocket server, the store, the printer and
    // then the plug-ins.
    PumpUntilStopped();
    std::cout << "nerlo-host demo: stopped" << std::endl;
    return 0;
}

}  // namespace nerlo::host
