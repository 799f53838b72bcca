// nerlo-shell: a browser shell whose pages use the Nerlo plug-ins through window.nerlo.
#include <gtk/gtk.h>

#include <csignal>
#include <exception>
#include <iostream>

#include "client/services/session_limits.h"
#include "shell/app/shell_app.h"

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);  // a peer or a pipe that vanished is reported by the write, not by a signal
    std::signal(SIGXFSZ, SIG_IGN);  // a log at the file-size limit fails its write (EFBIG); the shell serves on
    auto options = nerlo::shell::ParseShellOptions(argc, argv, NERLO_SHELL_PAGES_DIR);
    if (!options) return 2;
    // WebKit crashes while it sets up its sandbox when the home folder is missing.
    if (!g_file_test(g_get_home_dir(), G_FILE_TEST_IS_DIR)) {
        std::cerr << "nerlo-shell: the home folder " << g_get_home_dir() << " does not exist; set HOME to a folder\n";
        return 3;
    }
    if (!gtk_init_check()) {
        std::cerr << "nerlo-shell: no display; on a machine without one run it under xvfb-run -a\n";
        return 3;
    }
    // The servers pages start are open to whatever connects: a peer stalled inside a message is closed.
    np_SetStallTimeout(nerlo::host::kDefaultStallTimeoutSeconds * 1000);
    try {
        nerlo::shell::ShellApp app(std::move(*options));
        return app.Run();
    } catch (const std::exception& error) {
        std::cerr << "nerlo-shell: " << error.what() << '\n';
        return 1;
    }
}
