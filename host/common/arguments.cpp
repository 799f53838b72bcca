/*
 * Walks the command line once, front to back: every read advances one shared position, and reading
 * past the end throws UsageError.
 */
#include "host/common/arguments.h"

#include <charconv>

namespace nerlo::host {

Arguments::Arguments(int argc, char** argv, int first) {
    for (int i = first; i < argc; ++i) args_.emplace_back(argv[i]);
}

std::string Arguments::Take() {
    if (Done()) throw UsageError("missing argument");
    return args_[next_++];
}

std::string Arguments::Value(std::string_view option) {
    if (Done()) throw UsageError(std::string(option) + " needs a value");
    // The word is taken whatever it looks like, even if it starts with a dash.
    return args_[next_++];
}

int64_t Arguments::Number(std::string_view option, int64_t low, int64_t high) {
    std::string text = Value(option);
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that does not fit, so the end test rejects "80x"; a
    // number too large for 64 bits comes back as an error.
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        throw UsageError(std::string(option) + " takes a number from " + std::to_string(low) + " to " +
                         std::to_string(high) + ", not '" + text + "'");
    return value;
}

void UnknownOption(std::string_view option) {
    throw UsageError("unknown option '" + std::string(option) + "' (see --help)");
}

}  // namespace nerlo::host
