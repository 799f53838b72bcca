#include "shell/app/shell_app.h"

#include <filesystem>
#include <iostream>

#include "client/loader/plugins.h"
#include "client/loader/shared_library.h"
#include "nerlo/platform.h"
#include "platform/support/system.h"
#include "platform/text/utf.h"
#include "shell/app/alert_dialog.h"

namespace nerlo::shell {
namespace {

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
        [this](uint64_t connection) {
            admitted_.erase(connection);
            calls_->ReleaseOwner(connection);
        });
    calls_ = std::make_unique<PluginCalls>(
        host::PluginDirectory(),
        [this](uint64_t owner, const std::u16string& detail) {
            std::string frame;
            wire::FrameWriter(frame, wire::Op::Event).Text(detail).Finish();
            server_->SendEvent(owner, frame);
        },
        [this] { server_->ServeAnswers(); });
    ConfigureContext();
    window_ = std::make_unique<BrowserWindow>(
        options_, webkit_web_context_get_default(),
        BrowserWindow::Hooks{[this] { Quit(0); },
                             [this](const std::string& how) {
                                 std::cerr << "nerlo-shell: the web process " << how << '\n';
                                 if (options_.Unattended()) Quit(1);
                             },
                             [this] {
                                 if (options_.screenshotFile.empty()) return;
                                 // A moment for the page's first paint after its load event.
                                 g_timeout_add(
                                     500,
                                     [](gpointer data) -> gboolean {
                                         auto* self = static_cast<ShellApp*>(data);
                                         self->window_->SaveSnapshot(self->options_.screenshotFile, [self](bool saved) {
                                             if (saved)
                                                 std::cout << "screenshot: " << self->options_.screenshotFile
                                                           << std::endl;
                                             self->Quit(saved ? 0 : 1);
                                         });
                                         return G_SOURCE_REMOVE;
                                     },
                                     this);
                             }});
    np_SetAlertHandler(
        [](const NP_WCHAR* text, const NP_WCHAR* caption, uint32_t icon, void* context) {
            auto* self = static_cast<ShellApp*>(context);
            ShowAlert(self->window_ ? self->window_->Window() : nullptr, std::u16string(Utf16View(text)),
                      std::u16string(Utf16View(caption)), icon, self->options_.Unattended());
        },
        this);
    np_SetBusyCursorHandler(
        [](int busy, void* context) {
            auto* self = static_cast<ShellApp*>(context);
            if (self->window_)
                gtk_widget_set_cursor_from_name(GTK_WIDGET(self->window_->Window()), busy ? "wait" : nullptr);
        },
        this);
}

ShellApp::~ShellApp() {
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
    // Only what the bridge needs is opened in the web process's sandbox: the
    // bridge library and the socket's folder. This must happen before the first
    // web view exists; later additions are ignored.
    webkit_web_context_add_path_to_sandbox(context, ExtensionDirectory().c_str(), TRUE);
    webkit_web_context_add_path_to_sandbox(context, server_->Folder().c_str(), FALSE);
    if (options_.automation) webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "initialize-web-process-extensions", G_CALLBACK(&ShellApp::OnInitializeExtensions), this);
}

void ShellApp::OnInitializeExtensions(WebKitWebContext* context, gpointer data) {
    auto* self = static_cast<ShellApp*>(data);
    webkit_web_context_set_web_process_extensions_directory(context, ExtensionDirectory().c_str());
    GVariantBuilder origins;
    g_variant_builder_init(&origins, G_VARIANT_TYPE("as"));
    for (const auto& origin : self->access_.Origins()) g_variant_builder_add(&origins, "s", origin.c_str());
    webkit_web_context_set_web_process_extensions_initialization_user_data(
        context, g_variant_new("(sssas)", self->server_->SocketPath().c_str(), self->server_->Token().c_str(),
                               self->access_.Folder().c_str(), &origins));
}

int ShellApp::Run() {
    window_->Load(options_.pageUri);
    if (options_.testMode) {
        g_timeout_add_seconds(
            static_cast<guint>(options_.timeoutSeconds),
            [](gpointer data) -> gboolean {
                auto* self = static_cast<ShellApp*>(data);
                std::cerr << "nerlo-shell: time-out after " << self->options_.timeoutSeconds << " s\n";
                self->Quit(124);
                return G_SOURCE_REMOVE;
            },
            this);
    }
    g_main_loop_run(loop_);
    return exitCode_;
}

void ShellApp::Quit(int code) {
    exitCode_ = code;
    g_main_loop_quit(loop_);
}

void ShellApp::Reply(uint64_t connection, wire::Op op, const wire::Value& value) {
    reply_.clear();
    wire::FrameWriter(reply_, op).Put(value).Finish();
    server_->Send(connection, reply_);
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
        case wire::Op::Document:
            calls_->ReleaseOwner(connection);
            if (access_.Allows(Utf16ToUtf8(request.values[0].text)))
                admitted_.insert(connection);
            else
                admitted_.erase(connection);
            return;
        case wire::Op::Console: {
            const auto level = static_cast<size_t>(request.values[0].integer);
            std::cout << "console." << (level < std::size(kConsoleLevels) ? kConsoleLevels[level] : "log") << ": "
                      << Utf16ToUtf8(request.values[1].text) << std::endl;
            return;
        }
        case wire::Op::Exit:
            Quit(static_cast<int>(request.values[0].integer & 0xFF));
            return;
        case wire::Op::AttachData:
            calls_->SetAttachData(connection, request.values[0].integer, request.values[1].integer != 0);
            return;
        default:
            return;
    }
}

}  // namespace nerlo::shell
