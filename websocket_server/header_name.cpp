#include "websocket_server/header_name.h"

#include <algorithm>

namespace nerlo {
namespace {

template <typename Char>
Char AsciiLower(Char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<Char>(c + ('a' - 'A')) : c;
}

template <typename Char>
bool EqualIgnoringCase(Char a, Char b) {
    return AsciiLower(a) == AsciiLower(b);
}

}  // namespace

bool HeaderNamesEqual(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), EqualIgnoringCase<char16_t>);
}

bool HeaderNameLess::operator()(std::u16string_view a, std::u16string_view b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char16_t x, char16_t y) { return AsciiLower(x) < AsciiLower(y); });
}

size_t FindHeaderName(std::string_view block, std::string_view name) {
    const std::string_view::const_iterator found =
        std::search(block.begin(), block.end(), name.begin(), name.end(), EqualIgnoringCase<char>);
    return found == block.end() ? std::string_view::npos : static_cast<size_t>(found - block.begin());
}

}  // namespace nerlo
