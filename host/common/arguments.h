// Command-line reading shared by the host programs. Every mistake is a
// UsageError whose text is the one line printed before a non-zero exit.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace nerlo::host {

class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class Arguments {
  public:
    Arguments(int argc, char** argv, int first);

    bool Done() const { return next_ >= args_.size(); }
    // The next word, option or not.
    std::string Take();
    // The value after the option just taken; UsageError when none follows.
    std::string Value(std::string_view option);
    // Value() read as an integer within [low, high].
    int64_t Number(std::string_view option, int64_t low, int64_t high);
    int Port(std::string_view option) { return static_cast<int>(Number(option, 1, 65535)); }

  private:
    std::vector<std::string> args_;
    size_t next_ = 0;
};

// UsageError for an option the command does not know.
[[noreturn]] void UnknownOption(std::string_view option);

}  // namespace nerlo::host
