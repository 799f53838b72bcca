#include "shell/app/shell_app.h"

#include <glib-unix.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <iostream>

#include "client/loader/plugins.h"
#include "client/loader/shared_library.h"
#include "nerlo/platform.h"
#include "platform/support/system.h"
#include "platform/text/utf.h"
#include "shell/app/alert_dialog.h"
#include "shell/app/event_detail.h"
#include "shell/app/settle_detail.h"

namespace nerlo::shell {
namespace {

// Indexed by the level number of a Console request: 0 is log, 2 is warn.
constexpr const char* kConsoleLevels[] = {"log", "info", "warn", "error", "debug"};

// The folder of the script bridge below the platform runtime's (the build's lib/,
// or the installed library folder); it holds nothing else, since the web process
// loads every library in it.
std::string ExtensionDirectory() {
    const std::string runtimeFolder = host::LoadedLibraryFolder(reinterpret_cast<const void*>(&np_CreateWindow));
    return (std::filesystem::path(runtimeFolder) / "nerlo-shell").string();
}

}  // namespace

ShellApp::ShellApp(ShellOptions options)
    : options_(std::move(options)), access_(options_.pageFolder, options_.allowOrigins) {
    loop_ = g_main_loop_new(nullptr, FALSE);
    server_ = std::make_unique<BridgeServer>(
        [this](uint64_t connection, wire::Request& request) { OnRequest(connection, request); },
        [this](uint64_t connection) { OnConnectionClosed(connection); });
    // The page's servers listen where the person allowed, loopback unless told otherwise.
    np_SetBindAddress(Utf8ToUtf16(options_.bindAddress).c_str());
    calls_ = std::make_unique<PluginCalls>(
        host::PluginDirectory(), LogFolder(options_.logFolder), inbox_,
        [this](uint64_t owner, const std::u16string& detail) { SendEvent(owner, detail); },
        [this] { server_->ServeAnswers(); });
    ConfigureContext();
    window_ = std::make_unique<BrowserWindow>(
        options_, webkit_web_context_get_default(),
        BrowserWindow::Hooks{.closed = [this] { Quit(0); },
                             .processEnded = [this](const std::string& how) { OnProcessEnded(how); },
                             .loaded = [this] { OnLoaded(); },
                             .committed = [this](const std::string& uri) { OnCommitted(uri); },
                             .bridgeOffered = [this](int fd) { OnBridgeOffered(fd); }});
    // Pages' servers queue their sends: a client that stops reading must not freeze the window.
    np_SetSendMode(NP_SEND_QUEUED);
    np_SetAlertHandler(&ShellApp::OnAlert, this);
    np_SetBusyCursorHandler(&ShellApp::OnBusyCursor, this);
    // Ended by a signal, the shell still ends its instances and closes its logs.
    constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
    static_assert(std::size(kSignals) == std::tuple_size_v<decltype(signalWatches_)>);
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        SignalWatch& watch = signalWatches_[i];
        watch = SignalWatch{this, kSignals[i], 0};
        watch.source = g_unix_signal_add(watch.signal, &ShellApp::OnSignal, &watch);
    }
}

ShellApp::~ShellApp() {
    for (const SignalWatch& watch : signalWatches_) g_source_remove(watch.source);
    // Instances go first: their teardown may still alert.
    calls_.reset();
    np_SetAlertHandler(nullptr, nullptr);
    np_SetBusyCursorHandler(nullptr, nullptr);
    window_.reset();
    server_.reset();
    g_main_loop_unref(loop_);
}

void ShellApp::ConfigureContext() {
    WebKitWebContext* context = webkit_web_context_get_default();
    // Only the bridge library is opened in the web process's sandbox. This must
    // happen before the first web view exists; later additions are ignored.
    webkit_web_context_add_path_to_sandbox(context, ExtensionDirectory().c_str(), TRUE);
    webkit_web_context_set_web_process_extensions_directory(context, ExtensionDirectory().c_str());
    if (options_.automation) webkit_web_context_set_automation_allowed(context, TRUE);
}

void ShellApp::OnProcessEnded(const std::string& how) {
    std::cerr << "nerlo-shell: the web process " << how << '\n';
    if (options_.Unattended()) Quit(1);
}

void ShellApp::OnLoaded() {
    if (options_.screenshotFile.empty()) return;
    // A moment for the page's first paint after its load event.
    g_timeout_add(
        500,
        [](gpointer data) -> gboolean {
            static_cast<ShellApp*>(data)->SaveScreenshot(static_cast<ShellApp*>(data)->options_.screenshotFile);
            return G_SOURCE_REMOVE;
        },
        this);
}

void ShellApp::SaveScreenshot(const std::string& file) {
    window_->SaveSnapshot(file, [this, file](bool saved) {
        if (saved) std::cout << "screenshot: " << file << std::endl;
        Quit(saved ? 0 : 1);
    });
}

void ShellApp::OnCommitted(const std::string& uri) {
    committedUri_ = uri;
    const std::set<uint64_t> ended = admitted_;
    for (const uint64_t connection : ended) server_->Close(connection);
}

void ShellApp::OnBridgeOffered(int fd) {
    // Decided from what the view committed, never from what the web process says.
    if (!access_.Allows(committedUri_)) {
        ::close(fd);
        return;
    }
    const uint64_t connection = server_->Adopt(fd);
    admitted_.insert(connection);
    Reply(connection, wire::Op::Admit, wire::Value::Int(options_.testMode ? wire::kAdmitTestMode : 0));
}

void ShellApp::OnConnectionClosed(uint64_t connection) {
    admitted_.erase(connection);
    calls_->ReleaseOwner(connection);
}

void ShellApp::SendEvent(uint64_t owner, const std::u16string& detail) {
    std::string frame;
    wire::FrameWriter(frame, wire::Op::Event).Text(detail).Finish();
    server_->SendEvent(owner, frame);
}

void ShellApp::OnAlert(const NP_WCHAR* text, const NP_WCHAR* caption, uint32_t icon, void* context) {
    auto* self = static_cast<ShellApp*>(context);
    // An alert of a database instance's thread is shown by the main thread, and
    // that thread waits for it as the library expects of a message box.
    self->inbox_.RunAndWait([&] {
        ShowAlert(self->window_ ? self->window_->Window() : nullptr, std::u16string(Utf16View(text)),
                  std::u16string(Utf16View(caption)), icon, self->options_.Unattended());
    });
}

void ShellApp::OnBusyCursor(int busy, void* context) {
    auto* self = static_cast<ShellApp*>(context);
    // An asynchronous call keeps the page usable: no wait cursor for it.
    if (self->window_ && self->inbox_.OnMainThread())
        gtk_widget_set_cursor_from_name(GTK_WIDGET(self->window_->Window()), busy ? "wait" : nullptr);
}

gboolean ShellApp::OnSignal(gpointer data) {
    const auto* watch = static_cast<const SignalWatch*>(data);
    watch->app->Quit(128 + watch->signal);
    return G_SOURCE_CONTINUE;
}

int ShellApp::Run() {
    // The page is requested first, but its loading makes progress only once the loop below runs.
    window_->Load(options_.pageUri);
    if (options_.testMode) {
        g_timeout_add_seconds(
            static_cast<guint>(options_.timeoutSeconds),
            [](gpointer data) -> gboolean {
                auto* self = static_cast<ShellApp*>(data);
                std::cerr << "nerlo-shell: time-out after " << self->options_.timeoutSeconds << " s\n";
                // Code 124 marks the time-out apart from the codes 0 and 1 used elsewhere in this
                // class, though a page may still end with 124 itself.
                self->Quit(124);
                return G_SOURCE_REMOVE;
            },
            this);
    }
    g_main_loop_run(loop_);
    return exitCode_;
}

void ShellApp::Quit(int code) {
    // Set before the loop stops, because Run reads it right after. If Quit is called twice before
    // the loop ends, the later code wins.
    exitCode_ = code;
    g_main_loop_quit(loop_);
}

void ShellApp::Reply(uint64_t connection, wire::Op op, const wire::Value& value) {
    reply_.clear();
    wire::FrameWriter(reply_, op).Put(value).Finish();
    if (reply_.size() - 4 > wire::kMaxPayload) {
        // A result the bridge cannot carry is an error of this call, not the end of the bridge.
        reply_.clear();
        wire::FrameWriter(reply_, wire::Op::Fault).Text(u"the result is too large for the bridge").Finish();
    }
    server_->Send(connection, reply_);
}

std::u16string ShellApp::ArgsJson() const {
    std::u16string json = u"{";
    for (const auto& [name, value] : options_.pageArgs) {
        if (json.size() > 1) json += u',';
        AppendJsonString(json, Utf8ToUtf16(name));
        json += u':';
        AppendJsonString(json, Utf8ToUtf16(value));
    }
    return json + u"}";
}

void ShellApp::OnAsyncRequest(uint64_t connection, const wire::Request& request) {
    const int64_t callId = request.op == wire::Op::Invoke ? request.callId : request.values[0].integer;
    if (!admitted_.contains(connection)) {
        SendEvent(connection, SettleFailed(callId, u"this page has no access to the plug-ins"));
        return;
    }
    try {
        if (request.op == wire::Op::Invoke) {
            calls_->Invoke(connection, callId, request.exportIndex, request.values);
        } else if (request.op == wire::Op::FetchRows) {
            calls_->FetchRows(connection, callId, request.values[1].integer);
        } else if (!options_.testMode) {
            SendEvent(connection, SettleFailed(callId, u"nerlo.screenshot works only in a shell started with --test"));
        } else {
            const std::string file = Utf16ToUtf8(request.values[1].text);
            window_->SaveSnapshot(file, [this, connection, callId, file](bool saved) {
                SendEvent(connection, saved ? Settled(callId, ValueJson(wire::Value::Str(Utf8ToUtf16(file))))
                                            : SettleFailed(callId, Utf8ToUtf16("cannot save the screenshot " + file)));
            });
        }
    } catch (const CallRefused& refused) {
        SendEvent(connection, SettleFailed(callId, Utf8ToUtf16(refused.what())));
    }
}

void ShellApp::OnRequest(uint64_t connection, wire::Request& request) {
    switch (request.op) {
        case wire::Op::Call:
            if (!admitted_.contains(connection)) {
                Reply(connection, wire::Op::Fault, wire::Value::Str(u"this page has no access to the plug-ins"));
                return;
            }
            try {
                Reply(connection, wire::Op::Reply, calls_->Call(connection, request.exportIndex, request.values));
            } catch (const CallRefused& refused) {
                Reply(connection, wire::Op::Fault, wire::Value::Str(Utf8ToUtf16(refused.what())));
            }
            return;
        case wire::Op::Console: {
            const auto level = static_cast<size_t>(request.values[0].integer);
            std::cout << "console." << (level < std::size(kConsoleLevels) ? kConsoleLevels[level] : "log") << ": "
                      << Utf16ToUtf8(request.values[1].text) << std::endl;
            return;
        }
        case wire::Op::Exit:
            // Only a test run ends at a page's word; a person closes the window.
            if (options_.testMode) Quit(static_cast<int>(request.values[0].integer & 0xFF));
            return;
        case wire::Op::AttachData:
            calls_->SetAttachData(connection, request.values[0].integer, request.values[1].integer != 0);
            return;
        case wire::Op::Args:
            Reply(connection, wire::Op::Reply, wire::Value::Str(ArgsJson()));
            return;
        case wire::Op::Invoke:
        case wire::Op::FetchRows:
        case wire::Op::Screenshot:
            OnAsyncRequest(connection, request);
            return;
        default:
            return;
    }
}

}  // namespace nerlo::shell
