// Keeps the server log lines at or above a level. A server log line carries its
// level as "[NAME ]" after the time stamp; a line without one (hex dump rows,
// the rest of a multi-line system text) belongs to the line before it. Database
// log lines carry no level and always pass.
#pragma once

#include <optional>
#include <string_view>

namespace nerlo::logcat {

// DEBUG 1 to FATAL 5 by exact name, any letter case; nothing for another text.
std::optional<int> ParseLevelName(std::string_view name);

// The level in a line's "[NAME ]" tag; 0 for UNKNOWN; nothing when it has no tag.
std::optional<int> LineLevel(std::string_view line);

class LevelFilter {
  public:
    explicit LevelFilter(int minimumLevel) : minimum_(minimumLevel) {}
    bool Passes(std::string_view line);

  private:
    int minimum_;
    bool lastPassed_ = true;
};

}  // namespace nerlo::logcat
