/*
 * Checks and joins log paths as text, without looking at the disk.
 */
#include "shell/app/log_folder.h"

#include <filesystem>

#include "platform/text/utf.h"

namespace nerlo::shell {

std::optional<std::u16string> LogFolder::Confine(std::u16string_view pageFolder) const {
    const std::filesystem::path relative(Utf16ToUtf8(pageFolder));
    if (relative.is_absolute()) return std::nullopt;
    // Any ".." part is refused, even in "a/../b", which would end up inside the root again.
    for (const auto& part : relative)
        if (part == "..") return std::nullopt;
    return Utf8ToUtf16((std::filesystem::path(root_) / relative).lexically_normal().string());
}

bool LogFolder::IsPlainName(std::u16string_view name) {
    return name.find(u'/') == std::u16string_view::npos && name != u"." && name != u"..";
}

}  // namespace nerlo::shell
