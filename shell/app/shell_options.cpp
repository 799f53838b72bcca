/*
 * Turns the command line into a ShellOptions, or prints a reason with the usage and yields null at
 * the first bad word. Options are checked as they are read, while the page word is only
 * remembered. Once the loop is done, the page is resolved to the URI to open and, for local files,
 * the folder that holds it, so options may stand before or after the page.
 */
#include "shell/app/shell_options.h"

#include <arpa/inet.h>
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "nerlo/version.h"
#include "shell/bridge/page_access.h"

namespace nerlo::shell {
namespace {

// The false result lets helpers fail in one return; the parser drops it with a comma operator and
// returns nullopt.
bool Fail(const std::string& reason) {
    std::cerr << "nerlo-shell: " << reason << "\n" << kShellUsage;
    return false;
}

// A shipped page by name, an HTML file, or a URL.
bool ResolvePage(const std::string& page, const std::string& pagesDirectory, ShellOptions& options) {
    namespace fs = std::filesystem;
    if (page.find("://") != std::string::npos) {
        options.pageUri = page;
        if (page.rfind("file://", 0) == 0) {
            char* path = g_filename_from_uri(page.substr(0, page.find_first_of("?#")).c_str(), nullptr, nullptr);
            if (!path) return Fail("not a file URI: " + page);
            options.pageFolder = fs::path(path).parent_path().string();
            g_free(path);
        }
        return true;
    }
    // A query or fragment after a file's path goes to the page, unless a file has that whole name.
    std::string path = page;
    std::string suffix;
    if (const size_t cut = page.find_first_of("?#"); cut != std::string::npos && !fs::exists(page)) {
        path = page.substr(0, cut);
        suffix = page.substr(cut);
    }
    fs::path file = path;
    // A bare name that does not exist in the working folder means a shipped page: chat becomes
    // chat/index.html under pagesDirectory.
    if (path.find('/') == std::string::npos && !fs::exists(file)) file = fs::path(pagesDirectory) / path / "index.html";
    std::error_code error;
    // Symbolic links are resolved here, so pageFolder is the folder of the real file. A missing
    // file sets error.
    const fs::path absolute = fs::canonical(file, error);
    if (error || !fs::is_regular_file(absolute)) return Fail("no such page: " + page);
    char* uri = g_filename_to_uri(absolute.c_str(), nullptr, nullptr);
    // The suffix is added after the conversion, which would otherwise escape its ? or # as part of
    // the file name.
    options.pageUri = std::string(uri) + suffix;
    g_free(uri);
    options.pageFolder = absolute.parent_path().string();
    return true;
}

}  // namespace

std::optional<ShellOptions> ParseShellOptions(int argc, char** argv, const std::string& pagesDirectory) {
    ShellOptions options;
    std::string page;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // Takes the next word whatever it looks like, even with a leading dash, and moves i past
        // it so the loop does not read it again.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return Fail(word + " needs a value");
            out = argv[++i];
            return true;
        };
        std::string text;
        if (word == "--test") {
            options.testMode = true;
        } else if (word == "--automation") {
            options.automation = true;
        } else if (word == "--timeout") {
            if (!value(text)) return std::nullopt;
            try {
                options.timeoutSeconds = std::stoi(text);
            } catch (const std::exception&) {
                // Text that is no number, or one too large for int, becomes 0 and fails the range
                // check below.
                options.timeoutSeconds = 0;
            }
            if (options.timeoutSeconds < 1) return Fail("--timeout needs a number of seconds above 0"), std::nullopt;
        } else if (word == "--allow-origin") {
            if (!value(text)) return std::nullopt;
            if (OriginOf(text).empty()) return Fail("not an origin: " + text), std::nullopt;
            options.allowOrigins.push_back(text);
        } else if (word == "--bind") {
            if (!value(options.bindAddress)) return std::nullopt;
            in_addr parsed{};
            if (::inet_pton(AF_INET, options.bindAddress.c_str(), &parsed) != 1)
                return Fail("--bind takes an IPv4 address such as 127.0.0.1 or 0.0.0.0, not '" + options.bindAddress +
                            "'"),
                       std::nullopt;
        } else if (word == "--log-dir") {
            if (!value(text)) return std::nullopt;
            std::error_code error;
            options.logFolder = std::filesystem::absolute(text, error).lexically_normal().string();
            if (error || text.empty()) return Fail("--log-dir needs a folder"), std::nullopt;
        } else if (word == "--arg") {
            if (!value(text)) return std::nullopt;
            const size_t equals = text.find('=');
            // The first equals sign splits, so key=a=b gives the name key and the value a=b. An
            // empty value is accepted, an empty name is not.
            if (equals == 0 || equals == std::string::npos)
                return Fail("--arg takes NAME=VALUE, not '" + text + "'"), std::nullopt;
            options.pageArgs.emplace_back(text.substr(0, equals), text.substr(equals + 1));
        } else if (word == "--devtools") {
            options.devtools = true;
        } else if (word == "--screenshot") {
            if (!value(options.screenshotFile)) return std::nullopt;
        } else if (word == "--size") {
            if (!value(text)) return std::nullopt;
            if (std::sscanf(text.c_str(), "%dx%d", &options.width, &options.height) != 2 || options.width < 100 ||
                options.height < 100)
                return Fail("--size needs WIDTHxHEIGHT, each at least 100"), std::nullopt;
        } else if (word == "-h" || word == "--help") {
            std::cout << kShellUsage;
            std::exit(0);
        } else if (word == "-V" || word == "--version") {
            std::cout << "nerlo-shell " NERLO_VERSION_STRING "\n";
            std::exit(0);
        } else if (!word.empty() && word[0] == '-') {
            return Fail("unknown option " + word), std::nullopt;
        } else if (page.empty()) {
            page = word;
        } else {
            return Fail("more than one page given"), std::nullopt;
        }
    }
    if (page.empty()) return Fail("no page given"), std::nullopt;
    if (options.logFolder.empty())
        options.logFolder = (std::filesystem::path(g_get_user_state_dir()) / "nerlo-shell" / "logs").string();
    if (!ResolvePage(page, pagesDirectory, options)) return std::nullopt;
    return options;
}

}  // namespace nerlo::shell
