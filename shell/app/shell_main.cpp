// nerlo-shell: a browser shell whose pages use the Nerlo plug-ins through window.nerlo.
#include <gtk/gtk.h>

#include <csignal>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

#include "client/services/session_limits.h"
#include "platform/support/system.h"
#include "shell/app/shell_app.h"

namespace {

// The installed pages (share/nerlo/shell/pages beside the program's bin/), else the source tree's.
std::string PagesDirectory() {
    const std::filesystem::path installed =
        std::filesystem::path(nerlo::ExecutableDir()) / NERLO_DATA_DIR_FROM_PROGRAM / "shell" / "pages";
    if (std::filesystem::is_directory(installed)) return std::filesystem::weakly_canonical(installed).string();
    return NERLO_SHELL_PAGES_DIR;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);  // a peer or a pipe that vanished is reported by the write, not by a signal
    std::signal(SIGXFSZ, SIG_IGN);  // a log at the file-size limit fails its write (EFBIG); the shell serves on
    auto options = nerlo::shell::ParseShellOptions(argc, argv, PagesDirectory());
    if (!options) return 2;
    // WebKit crashes while it sets up its sandbox when the home folder is missing.
    if (!g_file_test(g_get_home_dir(), G_FILE_TEST_IS_DIR)) {
        std::cerr << "nerlo-shell: the home folder " << g_get_home_dir() << " does not exist; set HOME to a folder\n";
        return 3;
    }
    // gtk_init sets the user's locale (setlocale(LC_ALL, "")), which the database
    // plug-in's text conversions for 8-bit drivers need.
    if (!gtk_init_check()) {
        std::cerr << "nerlo-shell: no display; on a machine without one run it under xvfb-run -a\n";
        return 3;
    }
    // The servers pages start are open to whatever connects: a peer stalled inside a
    // message is closed, and one announcing a message over 64 MiB too.
    nerlo::host::ApplySessionLimits(nerlo::host::SessionLimits{});
    try {
        nerlo::shell::ShellApp app(std::move(*options));
        return app.Run();
    } catch (const std::exception& error) {
        std::cerr << "nerlo-shell: " << error.what() << '\n';
        return 1;
    }
}
