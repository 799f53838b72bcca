// printf-style formatting of UTF-16 log texts with typed arguments.
// Conversions: d i u x X c s and %%, with the flags '-' and '0', a width and a
// precision; %s takes UTF-16 text. Without a length modifier integers are taken
// as 32-bit values and so is l (as a Windows printf would); ll and I64 take 64 bits.
// A conversion without a fitting argument writes nothing.
// The result is cut to fit a buffer of `capacity` units, terminator included.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace nerlo {

class LogArg {
  public:
    template <class T>
    requires std::is_integral_v<T> LogArg(T value)
        : kind_(std::is_signed_v<T> ? Kind::Signed : Kind::Unsigned),
          bits_(static_cast<uint64_t>(static_cast<std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>>(value))) {
    }
    LogArg(const char16_t* text) : kind_(Kind::Text), text_(text ? std::u16string_view(text) : u"(null)") {}
    LogArg(const std::u16string& text) : kind_(Kind::Text), text_(text) {}
    LogArg(std::u16string_view text) : kind_(Kind::Text), text_(text) {}

    enum class Kind { Signed, Unsigned, Text };
    Kind kind() const { return kind_; }
    uint64_t bits() const { return bits_; }
    std::u16string_view text() const { return text_; }

  private:
    Kind kind_;
    uint64_t bits_ = 0;
    std::u16string_view text_;
};

// Room of a formatted log text, terminator included.
inline constexpr size_t kLogTextUnits = 2048;

// The formatted text, at most capacity - 1 units.
std::u16string FormatLogText(std::u16string_view format, std::span<const LogArg> args, size_t capacity);
// The same appended to out (at most capacity - 1 units added), so a caller can
// reuse one buffer for every line.
void AppendLogText(std::u16string& out, std::u16string_view format, std::span<const LogArg> args, size_t capacity);

// FormatLogText with the arguments given directly, cut to kLogTextUnits - 1 units.
template <class... Args>
std::u16string FormatText(std::u16string_view format, const Args&... args) {
    const std::array<LogArg, sizeof...(Args)> list{LogArg(args)...};
    return FormatLogText(format, list, kLogTextUnits);
}

}  // namespace nerlo
