// The shell's command line.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nerlo::shell {

struct ShellOptions {
    std::string pageUri;                    // what the window opens first
    std::string pageFolder;                 // files under it get the bridge
    std::vector<std::string> allowOrigins;  // origins that get it as well
    bool testMode = false;                  // dialogs printed, exit code from the page, time-out 124
    int timeoutSeconds = 60;                // test mode only
    bool automation = false;                // driven by WebDriver
    std::string screenshotFile;             // take one after the page loaded, then end
    std::string bindAddress = "127.0.0.1";  // what the page's servers listen on
    std::string logFolder;                  // a page's log paths are taken inside it
    std::vector<std::pair<std::string, std::string>> pageArgs;  // --arg NAME=VALUE, read as nerlo.args
    bool devtools = false;                                      // WebKit's inspector, open from the start
    int width = 1024;
    int height = 720;

    // Dialogs are printed and dismissed instead of waiting for a person.
    bool Unattended() const { return testMode || automation; }
};

constexpr const char* kShellUsage =
    "usage: nerlo-shell [options] PAGE\n"
    "  PAGE                  chat, sql, an HTML file (a query such as page.html?port=1 may follow),\n"
    "                        or a URL of an origin given with --allow-origin\n"
    "  --test                test mode: dialogs are printed, nerlo.exit(code) ends the shell with code,\n"
    "                        console lines go to stdout\n"
    "  --timeout SECONDS     test mode: end with exit code 124 after this long (default 60)\n"
    "  --allow-origin ORIGIN pages of this origin (scheme://host:port) get window.nerlo too\n"
    "  --screenshot FILE     save the window's page as PNG once loaded, then end\n"
    "  --size WIDTHxHEIGHT   window size (default 1024x720)\n"
    "  --arg NAME=VALUE      a value the page reads as nerlo.args.NAME, kept out of its URL\n"
    "                        (passwords); may be given more than once\n"
    "  --devtools            open WebKit's inspector with the page (also in test and automation mode)\n"
    "  --bind ADDRESS        IPv4 address the page's servers listen on (default 127.0.0.1;\n"
    "                        0.0.0.0 for every address)\n"
    "  --log-dir DIR         the folder of the page's log files (default ~/.local/state/nerlo-shell/logs);\n"
    "                        a page's log path is taken inside it\n"
    "  --automation          let a WebDriver session drive the shell (WebKit then listens on a\n"
    "                        loopback TCP port that every local user can reach)\n"
    "  -V, --version         print the version\n"
    "  -h, --help            print this help\n";

// Null after printing the reason (or the usage) to stderr; pagesDirectory holds the shipped pages.
std::optional<ShellOptions> ParseShellOptions(int argc, char** argv, const std::string& pagesDirectory);

}  // namespace nerlo::shell
