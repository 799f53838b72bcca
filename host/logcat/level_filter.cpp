/*
 * Decides line by line whether a log line is shown. LineLevel accepts a tag only behind a
 * well-formed time stamp and turns it into a number, which LevelFilter compares with its minimum.
 * A line without a tag gets the verdict of the last tagged one, so lines must arrive in file
 * order, with one filter per file.
 */
#include "host/logcat/level_filter.h"

#include <array>
#include <cctype>

namespace nerlo::logcat {
namespace {

constexpr std::array<std::string_view, 5> kLevelNames = {"DEBUG", "INFO", "WARN", "ERROR", "FATAL"};

// "2026/12/17=09:05:01.042 " is 24 characters; the tag follows.
constexpr size_t kStampLength = 24;

// Reads 24 characters without a length check; LineLevel tests the length first.
bool IsStamp(std::string_view s) {
    static constexpr std::string_view kShape = "dddd/dd/dd=dd:dd:dd.ddd ";
    for (size_t i = 0; i < kShape.size(); ++i) {
        bool digit = std::isdigit(static_cast<unsigned char>(s[i])) != 0;
        if (kShape[i] == 'd' ? !digit : s[i] != kShape[i]) return false;
    }
    return true;
}

}  // namespace

std::optional<int> ParseLevelName(std::string_view name) {
    for (size_t i = 0; i < kLevelNames.size(); ++i) {
        std::string_view level = kLevelNames[i];
        if (level.size() != name.size()) continue;
        bool same = true;
        for (size_t j = 0; j < name.size() && same; ++j)
            same = std::toupper(static_cast<unsigned char>(name[j])) == level[j];
        if (same) return static_cast<int>(i) + 1;
    }
    return std::nullopt;
}

std::optional<int> LineLevel(std::string_view line) {
    // At least 27 characters: the stamp, both brackets and one character between them.
    if (line.size() < kStampLength + 3 || !IsStamp(line) || line[kStampLength] != '[') return std::nullopt;
    size_t close = line.find(']', kStampLength);
    if (close == std::string_view::npos) return std::nullopt;
    // For "[INFO ]" the brackets are at 24 and 30, so this takes the 5 characters "INFO " before
    // the padding goes.
    std::string_view name = line.substr(kStampLength + 1, close - kStampLength - 1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (name == "UNKNOWN") return 0;
    for (size_t i = 0; i < kLevelNames.size(); ++i)
        if (name == kLevelNames[i]) return static_cast<int>(i) + 1;
    return std::nullopt;
}

bool LevelFilter::Passes(std::string_view line) {
    // UNKNOWN stands for a number outside the table that passed the writer's own
    // threshold; it is shown whatever the minimum.
    if (std::optional<int> level = LineLevel(line)) lastPassed_ = *level == 0 || *level >= minimum_;
    return lastPassed_;
}

}  // namespace nerlo::logcat
