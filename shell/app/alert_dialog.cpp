/*
 * Turns one UTF-16 alert into a printed line or into a GTK dialog that holds the caller in a
 * nested main loop until the user responds.
 */
#include "shell/app/alert_dialog.h"

#include <iostream>

#include "nerlo/platform.h"
#include "platform/text/utf.h"

namespace nerlo::shell {

void ShowAlert(GtkWindow* parent, const std::u16string& text, const std::u16string& caption, uint32_t icon,
               bool unattended) {
    const std::string message = Utf16ToUtf8(text);
    const std::string title = Utf16ToUtf8(caption);
    if (unattended) {
        std::cout << "alert [" << title << "]: " << message << std::endl;
        return;
    }
    const GtkMessageType type = icon == NP_ICON_ERROR     ? GTK_MESSAGE_ERROR
                                : icon == NP_ICON_WARNING ? GTK_MESSAGE_WARNING
                                                          : GTK_MESSAGE_INFO;
    // The text goes in through "%s", so a percent sign in it is not read as a format.
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                               GTK_BUTTONS_OK, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    GMainLoop* wait = g_main_loop_new(nullptr, FALSE);
    g_signal_connect_swapped(dialog, "response", G_CALLBACK(g_main_loop_quit), wait);
    gtk_window_present(GTK_WINDOW(dialog));
    // Other sources of the main context keep running here, so callbacks can re-enter the shell
    // before ShowAlert returns.
    g_main_loop_run(wait);
    g_main_loop_unref(wait);
    gtk_window_destroy(GTK_WINDOW(dialog));
}

}  // namespace nerlo::shell
