/*
 * Builds a GTK window around one WebKit view and turns their signals into calls of the owner's
 * hooks. Each signal handler is a static function that gets the BrowserWindow back from its data
 * pointer, and most hooks may be left empty. Load starts a navigation whose progress returns
 * through OnLoadChanged, while a socket offered by the web process arrives separately through
 * OnUserMessage. The window owns the view as its child, so both last until the destructor destroys
 * the window.
 */
#include "shell/app/browser_window.h"

#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <iostream>
#include <memory>

#include "shell/bridge/wire.h"

namespace nerlo::shell {

BrowserWindow::BrowserWindow(const ShellOptions& options, WebKitWebContext* context, Hooks hooks)
    : hooks_(std::move(hooks)), printDialogs_(options.testMode) {
    // Test and automation runs keep nothing between runs.
    WebKitNetworkSession* session = options.Unattended() ? webkit_network_session_new_ephemeral() : nullptr;
    // These properties can be set only while the view is constructed, hence g_object_new and no
    // setters afterwards. A null session gives the view WebKit's default one.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "network-session", session,
                                         "is-controlled-by-automation", options.automation, nullptr));
    // The view holds its own reference, so the one from the constructor call is given up.
    if (session) g_object_unref(session);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    // The inspector (Inspect Element in the page's menu) in interactive runs, and with --devtools always.
    webkit_settings_set_enable_developer_extras(settings, !options.Unattended() || options.devtools);
    // A page taken from the back/forward cache would come back with a bridge
    // whose instances ended when it was left: going back loads it afresh.
    webkit_settings_set_enable_page_cache(settings, FALSE);

    window_ = GTK_WINDOW(gtk_window_new());
    gtk_window_set_title(window_, "nerlo-shell");
    gtk_window_set_default_size(window_, options.width, options.height);
    gtk_window_set_child(window_, GTK_WIDGET(view_));

    g_signal_connect(view_, "load-changed", G_CALLBACK(&BrowserWindow::OnLoadChanged), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&BrowserWindow::OnProcessTerminated), this);
    g_signal_connect(view_, "script-dialog", G_CALLBACK(&BrowserWindow::OnScriptDialog), this);
    g_signal_connect(view_, "user-message-received", G_CALLBACK(&BrowserWindow::OnUserMessage), this);
    g_signal_connect(window_, "close-request", G_CALLBACK(&BrowserWindow::OnCloseRequest), this);
    if (options.automation) {
        g_signal_connect(context, "automation-started", G_CALLBACK(&BrowserWindow::OnAutomationStarted), this);
    }
    gtk_window_present(window_);
    if (options.devtools) webkit_web_inspector_show(webkit_web_view_get_inspector(view_));
}

// The handlers carry this as their data, so they are disconnected before the object goes. The
// context is reached through the view and must be asked for before the window, and the view with
// it, is destroyed.
BrowserWindow::~BrowserWindow() {
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_context(view_), this);
    gtk_window_destroy(window_);
}

void BrowserWindow::Load(const std::string& uri) {
    webkit_web_view_load_uri(view_, uri.c_str());
}

void BrowserWindow::OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<BrowserWindow*>(data);
    if (event == WEBKIT_LOAD_COMMITTED && self->hooks_.committed) {
        const char* uri = webkit_web_view_get_uri(view);
        self->hooks_.committed(uri ? uri : "");
    }
    // WebKit reports FINISHED after a failed load as well, so the loaded hook does not prove that
    // the page arrived.
    if (event == WEBKIT_LOAD_FINISHED && self->hooks_.loaded) self->hooks_.loaded();
}

gboolean BrowserWindow::OnUserMessage(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    auto* self = static_cast<BrowserWindow*>(data);
    // FALSE leaves messages of other names to WebKit's default handling.
    if (g_strcmp0(webkit_user_message_get_name(message), wire::kBridgeMessage) != 0) return FALSE;
    GUnixFDList* fds = webkit_user_message_get_fd_list(message);
    // g_unix_fd_list_get returns a duplicate that belongs to the caller, so it must be passed to
    // the hook or closed here. A list with no descriptor, or with two, gives -1: nothing is
    // offered, yet the message counts as handled.
    const int fd = fds && g_unix_fd_list_get_length(fds) == 1 ? g_unix_fd_list_get(fds, 0, nullptr) : -1;
    if (fd >= 0) {
        if (self->hooks_.bridgeOffered)
            self->hooks_.bridgeOffered(fd);
        else
            ::close(fd);
    }
    return TRUE;
}

void BrowserWindow::OnProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* self = static_cast<BrowserWindow*>(data);
    const char* text = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                       : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                            : "was ended";
    if (self->hooks_.processEnded) self->hooks_.processEnded(text);
}

gboolean BrowserWindow::OnScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* self = static_cast<BrowserWindow*>(data);
    // Set from testMode alone; in an automation run without it, FALSE leaves the dialog to WebKit.
    if (!self->printDialogs_) return FALSE;
    // Nobody is there to answer: the page's alert, confirm or prompt is printed and dismissed.
    std::cout << "dialog: " << webkit_script_dialog_get_message(dialog) << std::endl;
    return TRUE;
}

gboolean BrowserWindow::OnCloseRequest(GtkWindow*, gpointer data) {
    auto* self = static_cast<BrowserWindow*>(data);
    if (self->hooks_.closed) self->hooks_.closed();
    // TRUE stops GTK from destroying the window itself, so window_ and view_ stay valid for the
    // owner until the destructor runs.
    return TRUE;
}

void BrowserWindow::OnAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "nerlo-shell");
    webkit_application_info_set_version(info, 1, 0, 0);
    webkit_automation_session_set_application_info(session, info);
    // The session keeps its own reference to the info.
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                         // Every request for a view gets the existing one, which the constructor
                         // marked as controlled by automation. The plus sign turns the lambda into
                         // a plain function pointer, which G_CALLBACK can cast.
                         return static_cast<BrowserWindow*>(self)->view_;
                     }),
                     data);
}

void BrowserWindow::SaveSnapshot(const std::string& file, std::function<void(bool)> done) {
    struct Request {
        std::string file;
        std::function<void(bool)> done;
    };
    // The snapshot finishes after this function has returned, so the file name and callback live
    // on the heap. The completion function must be a plain C callback without captures and gets
    // them through its data pointer, where a unique_ptr frees them.
    auto* request = new Request{file, std::move(done)};
    webkit_web_view_get_snapshot(
        view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Request> request(static_cast<Request*>(data));
            GError* error = nullptr;
            GdkTexture* texture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
            bool saved = false;
            if (texture) {
                // A failed write reaches the caller only as done(false).
                saved = gdk_texture_save_to_png(texture, request->file.c_str());
                g_object_unref(texture);
            } else {
                std::cerr << "nerlo-shell: no snapshot: " << error->message << '\n';
                g_error_free(error);
            }
            // Called once on either path, so done must not be empty.
            request->done(saved);
        },
        request);
}

}  // namespace nerlo::shell
