// The exports a page reaches through window.nerlo, described from their C
// declarations: one entry per export of the three plug-ins, in the order of the
// loader's lists, with the kind of every argument and of the result. The web
// process encodes calls from these descriptions and the shell process decodes
// them with the same ones, so both always agree on the table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>

#include "client/loader/plugin_api.h"

namespace nerlo::shell {

enum class Library : uint8_t { WebSocket, Tcp, Database };

// Argument kinds. Window is the notify window of the Init exports: the shell
// passes its own, so a page never gives it.
enum class ArgKind : uint8_t { Handle, Window, Text, Integer };
// Result kinds. NewHandle is what an Init returns; OwnedText a counted string
// the caller frees; LibraryText a text the library keeps.
enum class ResultKind : uint8_t { NewHandle, OwnedText, LibraryText, Integer, Void };

constexpr size_t kMaxArgs = 12;

// The values an Integer argument's C type holds, within what a page's number
// carries exactly (2^53).
struct IntRange {
    double min = 0;
    double max = 0;
    std::string_view type;
};

struct ExportInfo {
    std::string_view name;
    Library library;
    ResultKind result;
    std::array<ArgKind, kMaxArgs> args;
    std::array<IntRange, kMaxArgs> ranges;  // Integer arguments only
    size_t argCount;
    bool isInit;
    bool isDestroy;

    // Arguments a page gives: all but the notify window.
    constexpr size_t PageArgCount() const { return isInit ? argCount - 1 : argCount; }
};

namespace detail {

template <typename T>
constexpr ArgKind KindOfArg(bool window) {
    static_assert(std::is_pointer_v<T> || std::is_integral_v<T>, "export argument of an unknown kind");
    if (window) return ArgKind::Window;
    if constexpr (std::is_same_v<T, const NP_WCHAR*>) return ArgKind::Text;
    if constexpr (std::is_pointer_v<T>) return ArgKind::Handle;
    return ArgKind::Integer;
}

template <typename T>
constexpr IntRange RangeOf() {
    if constexpr (std::is_integral_v<T>) {
        constexpr double kExact = 9007199254740992.0;  // 2^53
        const double min = static_cast<double>(std::numeric_limits<T>::min());
        const double max = static_cast<double>(std::numeric_limits<T>::max());
        std::string_view type = std::is_same_v<T, int16_t>    ? "int16_t"
                                : std::is_same_v<T, uint16_t> ? "uint16_t"
                                : std::is_same_v<T, int32_t>  ? "int32_t"
                                : std::is_same_v<T, uint32_t> ? "uint32_t"
                                : std::is_same_v<T, int64_t>  ? "int64_t"
                                : std::is_same_v<T, uint64_t> ? "uint64_t"
                                                              : "integer";
        return IntRange{min < -kExact ? -kExact : min, max > kExact ? kExact : max, type};
    } else {
        return IntRange{};
    }
}

template <typename R>
constexpr ResultKind KindOfResult() {
    static_assert(std::is_void_v<R> || std::is_pointer_v<R> || std::is_integral_v<R>, "unknown result kind");
    if constexpr (std::is_void_v<R>) return ResultKind::Void;
    if constexpr (std::is_same_v<R, NP_BSTR>) return ResultKind::OwnedText;
    if constexpr (std::is_same_v<R, const NP_WCHAR*>) return ResultKind::LibraryText;
    if constexpr (std::is_pointer_v<R>) return ResultKind::NewHandle;
    return ResultKind::Integer;
}

template <typename Fn>
struct Signature;

template <typename R, typename... A>
struct Signature<R (*)(A...)> {
    static constexpr size_t kArity = sizeof...(A);
    static constexpr ResultKind kResult = KindOfResult<R>();
    // The second argument of every Init is the notify window (a uintptr_t, which
    // its type does not tell from an integer).
    static constexpr std::array<ArgKind, kMaxArgs> Args(bool isInit) {
        std::array<ArgKind, kMaxArgs> kinds{};
        size_t i = 0;
        ((kinds[i] = KindOfArg<A>(isInit && i == 1), ++i), ...);
        return kinds;
    }
    static constexpr std::array<IntRange, kMaxArgs> Ranges() { return {RangeOf<A>()...}; }
};

template <typename Fn>
constexpr ExportInfo Describe(std::string_view member, std::string_view name, Library library) {
    using Sig = Signature<Fn>;
    static_assert(Sig::kArity <= kMaxArgs);
    const bool isInit = member == "Init";
    return ExportInfo{name,          library,     Sig::kResult, Sig::Args(isInit),
                      Sig::Ranges(), Sig::kArity, isInit,       member == "Destroy"};
}

}  // namespace detail

#define NERLO_SHELL_DESCRIBE_WS(member, name) detail::Describe<decltype(&name)>(#member, #name, Library::WebSocket),
#define NERLO_SHELL_DESCRIBE_TCP(member, name) detail::Describe<decltype(&name)>(#member, #name, Library::Tcp),
#define NERLO_SHELL_DESCRIBE_DB(member, name) detail::Describe<decltype(&name)>(#member, #name, Library::Database),

// Every export, WebSocket first, then TCP, then the database; a call names its export by its index here.
inline constexpr ExportInfo kExports[] = {NERLO_WEBSOCKET_EXPORTS(NERLO_SHELL_DESCRIBE_WS) NERLO_TCP_EXPORTS(
    NERLO_SHELL_DESCRIBE_TCP) NERLO_DATABASE_EXPORTS(NERLO_SHELL_DESCRIBE_DB)};

#undef NERLO_SHELL_DESCRIBE_WS
#undef NERLO_SHELL_DESCRIBE_TCP
#undef NERLO_SHELL_DESCRIBE_DB

inline constexpr size_t kExportCount = std::size(kExports);

}  // namespace nerlo::shell
