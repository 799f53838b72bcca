/*
 * Turns the shared log options into the settings that a server is created with. TakeLogOption
 * collects the words during parsing and touches no folder; ResolveLogSettings later picks the
 * folder, makes it absolute and tests it through WritableLogFolder. A folder that fails the test
 * leads to a run without logs, not to an error exit.
 */
#include "host/commands/log_options.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <system_error>

#include "host/logcat/level_filter.h"
#include "platform/text/utf.h"

namespace nerlo::host {

std::string DefaultLogFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    // The test for a leading slash also turns down an empty value; a relative one such as "state"
    // falls through to HOME.
    if (state != nullptr && state[0] == '/') return std::string(state) + "/nerlo";
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') return {};
    return std::string(home) + "/.local/state/nerlo";
}

bool TakeLogOption(const std::string& word, Arguments& args, LogOptions& options) {
    if (word == "--log-dir") {
        options.directory = args.Value(word);
        if (options.directory.empty()) throw UsageError("--log-dir needs a folder");
    } else if (word == "--log-level") {
        static constexpr std::array<const char*, 5> kNames = {"DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
        std::string name = args.Value(word);
        std::optional<int> level = logcat::ParseLevelName(name);
        if (!level) throw UsageError("--log-level takes DEBUG, INFO, WARN, ERROR or FATAL, not '" + name + "'");
        // Relies on ParseLevelName numbering the levels from 1 for DEBUG to 5 for FATAL: INFO as 2
        // picks kNames[1].
        options.level = kNames[static_cast<size_t>(*level - 1)];
    } else if (word == "--log-encode") {
        options.encode = true;
    } else {
        return false;
    }
    return true;
}

std::u16string AbsoluteFolder(const std::string& directory) {
    // From /srv, "logs/../out/" becomes "/srv/out/" here and "/srv/out" after the loop, which
    // leaves a bare "/" alone.
    std::u16string folder = Utf8ToUtf16(std::filesystem::absolute(directory).lexically_normal().string());
    while (folder.size() > 1 && folder.back() == u'/') folder.pop_back();
    return folder;
}

std::optional<std::string> LogFolderProblem(const std::string& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // Creating files in a folder takes both write and search permission. An existing folder passes
    // the creation step without an error, so only this check finds one that is read-only.
    if (!error && ::access(folder.c_str(), W_OK | X_OK) != 0) error = std::error_code(errno, std::system_category());
    if (!error) return std::nullopt;
    return error.message();
}

std::optional<std::u16string> WritableLogFolder(const std::string& directory, const std::string& defaultDirectory) {
    const std::string chosen = directory.empty() ? defaultDirectory : directory;
    if (chosen.empty()) return std::nullopt;
    std::u16string folder = AbsoluteFolder(chosen);
    if (std::optional<std::string> problem = LogFolderProblem(Utf16ToUtf8(folder))) {
        // The libraries would drop every line without a word: say so once, run without logs.
        std::cerr << "nerlo-host: cannot write logs to " << Utf16ToUtf8(folder) << ": " << *problem
                  << "; running without logs\n";
        return std::nullopt;
    }
    return folder;
}

LogSettings ResolveLogSettings(const LogOptions& options, const std::string& defaultDirectory) {
    LogSettings settings;
    std::optional<std::u16string> folder = WritableLogFolder(options.directory, defaultDirectory);
    // Without a folder the settings stay at their defaults, and the level and encoding given are
    // not carried over.
    if (!folder) return settings;
    settings.directory = *folder;
    settings.level = AsciiToUtf16(options.level);
    settings.encode = options.encode;
    return settings;
}

}  // namespace nerlo::host
