// The database library's alerts as modal message dialogs of the shell window,
// with the library's caption and icon. Unattended shells print them instead.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <string>

namespace nerlo::shell {

// Shows the alert and returns once it is dismissed (the library's call waits, as
// for a message box). unattended: prints "alert [caption]: text" and returns at once.
void ShowAlert(GtkWindow* parent, const std::u16string& text, const std::u16string& caption, uint32_t icon,
               bool unattended);

}  // namespace nerlo::shell
