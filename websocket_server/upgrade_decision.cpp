/*
 * Turns the header lines of one HTTP request into the reply to its WebSocket handshake.
 * ParseHeaderFields widens the block, cuts it into lines and keeps the trimmed name and value of
 * those with a colon. DecideUpgrade files them in a map ordered by HeaderNameLess and picks the
 * reply from the version alone. Nothing is kept between calls.
 */
#include "websocket_server/upgrade_decision.h"

#include <map>
#include <string_view>

#include "platform/text/code_page.h"
#include "websocket_server/accept_value.h"
#include "websocket_server/header_name.h"

namespace nerlo {
namespace {

bool IsWhiteSpace(char16_t c) {
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

std::u16string Trim(std::u16string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsWhiteSpace(text[begin])) ++begin;
    while (end > begin && IsWhiteSpace(text[end - 1])) --end;
    return std::u16string(text.substr(begin, end - begin));
}

// Lines split at every CR LF pair; a non-empty rest after the last pair is the last line.
std::vector<std::u16string> SplitLines(std::u16string_view text) {
    std::vector<std::u16string> lines;
    std::u16string line;
    for (size_t i = 0; i < text.size(); ++i) {
        // A lone CR or LF does not end a line; it stays in the text, and Trim removes it only at
        // the ends of a name or value.
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            lines.push_back(std::move(line));
            // A moved-from string has unspecified content, so it is emptied before the next line
            // is gathered.
            line.clear();
            ++i;
        } else {
            line.push_back(text[i]);
        }
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

using HeaderMap = std::map<std::u16string, std::u16string, HeaderNameLess>;

std::u16string LookUp(const HeaderMap& headers, const std::u16string& name) {
    auto found = headers.find(name);
    return found == headers.end() ? std::u16string() : found->second;
}

}  // namespace

std::vector<HeaderField> ParseHeaderFields(const char* pHeaderBlock) {
    std::vector<HeaderField> fields;
    for (const std::u16string& line : SplitLines(AnsiToUtf16(pHeaderBlock))) {
        // The first colon splits, so a value may hold more of them: "Host: a:80" gives "Host" and
        // "a:80".
        const size_t colon = line.find(u':');
        if (colon == std::u16string::npos) continue;
        fields.push_back(
            {Trim(std::u16string_view(line).substr(0, colon)), Trim(std::u16string_view(line).substr(colon + 1))});
    }
    return fields;
}

UpgradeDecision DecideUpgrade(const std::vector<HeaderField>& fields) {
    HeaderMap headers;
    // Assignment overwrites an earlier entry, which makes the last line of a name win; insert
    // would keep the first.
    for (const HeaderField& field : fields) headers[field.name] = field.value;
    UpgradeDecision decision{.version = LookUp(headers, u"Sec-WebSocket-Version"), .upgrade = false, .response = {}};
    if (decision.version != u"13") {
        decision.response = kHandshakeRefusal;
        return decision;
    }
    decision.upgrade = true;
    decision.response =
        "HTTP/1.1 101 Switching Protocols\r\n"
        "Connection: Upgrade\r\n"
        "Upgrade: websocket\r\n"
        "Sec-WebSocket-Accept: ";
    decision.response += AcceptValueForKey(LookUp(headers, u"Sec-WebSocket-Key"));
    // The first CR LF ends the accept line, the second is the empty line that ends the header.
    decision.response += "\r\n\r\n";
    return decision;
}

}  // namespace nerlo
