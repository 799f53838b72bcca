// The demo's JSON quoting of arbitrary bytes. The literal must be one JSON
// string: quoted, without a raw control character, quote or backslash inside,
// only the escapes JSON knows, and unescaped it must give the bytes back.
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/chat/json_text.h"

namespace {

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bytes a JSON string literal stands for; false when it is not one.
bool Unquote(std::string_view literal, std::string& out) {
    if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') return false;
    literal = literal.substr(1, literal.size() - 2);
    for (size_t i = 0; i < literal.size(); ++i) {
        const char c = literal[i];
        if (c == '"' || static_cast<unsigned char>(c) < 0x20) return false;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i == literal.size()) return false;
        switch (literal[i]) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                if (i + 4 >= literal.size()) return false;
                int value = 0;
                for (size_t k = 1; k <= 4; ++k) {
                    const int digit = Hex(literal[i + k]);
                    if (digit < 0) return false;
                    value = value * 16 + digit;
                }
                if (value >= 0x20) return false;  // only control characters are escaped this way
                out += static_cast<char>(value);
                i += 4;
                break;
            }
            default:
                return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string back;
    if (!Unquote(nerlo::host::JsonQuote(bytes), back) || back != bytes) std::abort();
    return 0;
}
