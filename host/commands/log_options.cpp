#include "host/commands/log_options.h"

#include <array>
#include <filesystem>
#include <optional>

#include "host/logcat/level_filter.h"
#include "platform/text/utf.h"

namespace nerlo::host {

bool TakeLogOption(const std::string& word, Arguments& args, LogOptions& options) {
    if (word == "--log-dir") {
        options.directory = args.Value(word);
        if (options.directory.empty()) throw UsageError("--log-dir needs a folder");
    } else if (word == "--log-level") {
        static constexpr std::array<const char*, 5> kNames = {"DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
        std::string name = args.Value(word);
        std::optional<int> level = logcat::ParseLevelName(name);
        if (!level) throw UsageError("--log-level takes DEBUG, INFO, WARN, ERROR or FATAL, not '" + name + "'");
        options.level = kNames[static_cast<size_t>(*level - 1)];
    } else if (word == "--log-encode") {
        options.encode = true;
    } else {
        return false;
    }
    return true;
}

std::u16string AbsoluteFolder(const std::string& directory) {
    std::u16string folder = Utf8ToUtf16(std::filesystem::absolute(directory).lexically_normal().string());
    while (folder.size() > 1 && folder.back() == u'/') folder.pop_back();
    return folder;
}

LogSettings ResolveLogSettings(const LogOptions& options, const std::string& defaultDirectory) {
    LogSettings settings;
    std::string directory = options.directory.empty() ? defaultDirectory : options.directory;
    if (directory.empty()) return settings;
    settings.directory = AbsoluteFolder(directory);
    settings.level = AsciiToUtf16(options.level);
    settings.encode = options.encode;
    return settings;
}

}  // namespace nerlo::host
