// The log options that the server commands share: --log-dir, --log-level, --log-encode.
#pragma once

#include <optional>
#include <string>

#include "client/services/server_instance.h"
#include "host/common/arguments.h"

namespace nerlo::host {

struct LogOptions {
    std::string directory;  // as given; empty = the command's default
    std::string level = "INFO";
    bool encode = false;
};

// --log-dir of a command that logs to DefaultLogFolder() when given none (demo),
// and of one that logs only to a folder it is given (echo).
constexpr const char* kLogDirDefaultHelp =
    "  --log-dir DIR      folder of the server logs (default $XDG_STATE_HOME/nerlo or ~/.local/state/nerlo)\n";
constexpr const char* kLogDirOnlyWhenGivenHelp =
    "  --log-dir DIR      folder of the server logs (default none: no logs unless a folder is given)\n";
constexpr const char* kLogLevelAndEncodeHelp =
    "  --log-level LEVEL  DEBUG, INFO, WARN, ERROR or FATAL (default INFO)\n"
    "  --log-encode       write the logs byte-complemented (read them with nerlo-logcat)\n";

// The user's folder of the host's logs: $XDG_STATE_HOME/nerlo, or ~/.local/state/nerlo
// when that is unset or not absolute; empty without a home folder. Not the program's
// own folder, which an installed program cannot write.
std::string DefaultLogFolder();

// Consumes one log option; false when word is not one.
bool TakeLogOption(const std::string& word, Arguments& args, LogOptions& options);

// directory made absolute against the working directory, without a trailing separator:
// the plug-ins read a relative folder as below the program's own folder.
std::u16string AbsoluteFolder(const std::string& directory);

// Why logs cannot be written to folder (made when missing), or nothing when they can.
std::optional<std::string> LogFolderProblem(const std::string& folder);

// directory (or defaultDirectory when it is empty) made absolute and created when
// missing; nothing when both are empty or it cannot be written, which is reported
// on stderr.
std::optional<std::u16string> WritableLogFolder(const std::string& directory, const std::string& defaultDirectory);

// The settings for the plug-ins: the folder made absolute against the working
// directory, or no log when neither a folder nor a default is given. A folder
// that cannot be written is reported on stderr and the servers run without logs.
LogSettings ResolveLogSettings(const LogOptions& options, const std::string& defaultDirectory);

}  // namespace nerlo::host
