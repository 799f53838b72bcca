// The chat room of nerlo-host demo. nerlo-shell's chat page has the same room in
// JavaScript (shell/pages/chat/chat.js), and the two stay apart on purpose: that
// one is the example of a page that serves through the plug-ins with nothing but
// nerlo.js, and this program has no script engine to run it. Both speak the
// messages of chat_room.h to host/demo/index.html, which the tests run against
// each (tests/e2e, tests/shell); only this one keeps a history (--db).
#include "host/chat/chat_room.h"

#include <algorithm>
#include <ctime>
#include <limits>
#include <string_view>

#include "host/chat/json_text.h"
#include "host/commands/event_printer.h"
#include "platform/text/utf.h"

namespace nerlo::host {
namespace {

// The trailing space belongs to the match: "/ping" alone is relayed as chat, while "/ping " with
// nothing after it is answered with an empty id.
constexpr std::u16string_view kPingCommand = u"/ping ";
constexpr std::u16string_view kNickCommand = u"/nick";

// type is copied in unescaped, so it must be a plain word such as "chat" or "history"; the four
// texts of the line all go through JsonQuote.
std::string ChatJson(const char* type, const ChatLine& line) {
    return std::string("{\"type\":\"") + type + "\",\"date\":" + JsonQuote(line.date) +
           ",\"time\":" + JsonQuote(line.time) + ",\"from\":" + JsonQuote(line.from) +
           ",\"text\":" + JsonQuote(line.text) + ",\"cut\":" + (line.cut ? "true" : "false") + "}";
}

std::string NoticeJson(const std::string& text) {
    return "{\"type\":\"notice\",\"text\":" + JsonQuote(text) + "}";
}

// With at least this much room, stepping back over the at most three continuation bytes of a UTF-8
// character still leaves a cut above zero.
constexpr size_t kLongestUtf8Character = 4;

bool IsContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

bool IsControl(char16_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

bool IsLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

char16_t AsciiLower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// True when text starts with prefix, ASCII letters compared without case.
bool StartsWithIgnoringCase(std::u16string_view text, std::u16string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](char16_t a, char16_t b) { return AsciiLower(a) == AsciiLower(b); });
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return AsciiLower(static_cast<unsigned char>(x)) == AsciiLower(static_cast<unsigned char>(y));
           });
}

std::u16string_view TrimSpaces(std::u16string_view text) {
    while (!text.empty() && text.front() == u' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == u' ') text.remove_suffix(1);
    return text;
}

}  // namespace

std::vector<std::string> TcpMessages(const std::string& from, const std::string& text, size_t limit) {
    const std::string line = from + ": " + text;
    if (line.size() <= limit) return {line};
    // Each piece repeats the label when that leaves room for a character.
    const bool labelled = from.size() + 2 + kLongestUtf8Character <= limit;
    const std::string head = labelled ? from + ": " : std::string();
    std::string_view rest = labelled ? std::string_view(text) : std::string_view(line);
    // Cannot wrap below zero: head is empty or at least four bytes shorter than limit. The loop
    // needs a room of 1 or more to advance, and TcpMessageLimit never returns less than 9.
    const size_t room = limit - head.size();
    std::vector<std::string> messages;
    while (!rest.empty()) {
        // With from "ann" and limit 9, room is 4. Text "abcé!" is six bytes and byte 4 is the
        // second half of "é", so the cut steps back to 3 and the messages are "ann: abc" and "ann:
        // é!".
        size_t cut = std::min(room, rest.size());
        while (cut > 0 && cut < rest.size() && IsContinuationByte(rest[cut])) --cut;
        // Without this, a run of continuation bytes longer than room would remove nothing and the
        // loop would not end.
        if (cut == 0) cut = std::min(room, rest.size());  // no character start within reach
        messages.push_back(head + std::string(rest.substr(0, cut)));
        rest.remove_prefix(cut);
    }
    return messages;
}

// Appends a nine per digit: width 4 gives 9999. From width 10 on the value passes the int32_t
// maximum, which ends the loop early, and the result is 2147483647.
size_t TcpMessageLimit(int width) {
    size_t limit = 9;
    for (int i = 1; i < width && limit < std::numeric_limits<int32_t>::max(); ++i) limit = limit * 10 + 9;
    return std::min<size_t>(limit, std::numeric_limits<int32_t>::max());
}

std::string NicknameProblem(const std::u16string& name, const std::vector<std::string>& taken) {
    size_t characters = 0;
    for (char16_t c : name) {
        if (IsControl(c)) return "a name cannot hold control characters";
        if (!IsLowSurrogate(c)) ++characters;  // a pair counts once
    }
    // Zero comes from an empty name, as a bare "/nick" leaves, and also from one made of low
    // surrogates alone.
    if (characters == 0) return "usage: /nick NAME";
    if (characters > kLongestNickname) return "a name has at most " + std::to_string(kLongestNickname) + " characters";
    // The space in each prefix matters: "TCP bob" is refused, "tcpbob" is allowed.
    if (StartsWithIgnoringCase(name, u"ws ") || StartsWithIgnoringCase(name, u"tcp "))
        return "a name cannot start like an address (ws ..., tcp ...)";
    const std::string wanted = Utf16ToUtf8(name);
    if (std::any_of(taken.begin(), taken.end(),
                    [&](const std::string& other) { return SameIgnoringCase(other, wanted); }))
        return "the name " + wanted + " is taken";
    return {};
}

LocalStamp LocalNow() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[16];
    char time[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    std::strftime(time, sizeof time, "%H:%M:%S", &local);
    return {date, time};
}

// history may be null, which turns saving and replay off; the room keeps the bare pointer, so the
// store must outlive it.
ChatRoom::ChatRoom(Send send, ChatHistory* history, TcpFraming tcp)
    : send_(std::move(send)), history_(history), tcp_(tcp), tcpLimit_(TcpMessageLimit(tcp.width)) {}

std::string ChatRoom::NameOf(const SessionInfo& session) const {
    auto found = peers_.find({session.service, session.socketKey});
    return found != peers_.end() ? found->second : PeerLabel(session);
}

void ChatRoom::Connected(const SessionConnected& event) {
    const SessionInfo& s = event.session;
    std::string label = PeerLabel(s);
    // The others hear of the newcomer before it is listed among them.
    SendToPages("{\"type\":\"join\",\"time\":" + JsonQuote(LocalNow().time) + ",\"who\":" + JsonQuote(label) + "}");
    // Overwrites a name left under the same key, and must precede SendPeers, which both lists and
    // reaches only the entries in this map.
    peers_[{s.service, s.socketKey}] = label;
    (s.service == Service::WebSocket ? pageCount_ : tcpCount_) = event.sessionCount;
    if (s.service == Service::WebSocket) {
        SendToPage(s.socketKey, "{\"type\":\"welcome\",\"you\":" + JsonQuote(label) + ",\"tcpPort\":" +
                                    std::to_string(tcp_.port) + ",\"width\":" + std::to_string(tcp_.width) + "}");
        if (history_)
            for (const ChatLine& line : history_->Recent()) SendToPage(s.socketKey, ChatJson("history", line));
    }
    SendPeers();
}

void ChatRoom::Closed(const SessionClosed& event) {
    const SessionInfo& s = event.session;
    (s.service == Service::WebSocket ? pageCount_ : tcpCount_) = event.sessionCount;
    // A session the room never saw connect (a page whose handshake failed) leaves no line.
    if (auto found = peers_.find({s.service, s.socketKey}); found != peers_.end()) {
        // Copied because the erase destroys the string; erasing before the send keeps the leave
        // message from going to the closed session.
        const std::string name = found->second;
        peers_.erase(found);
        SendToPages("{\"type\":\"leave\",\"time\":" + JsonQuote(LocalNow().time) + ",\"who\":" + JsonQuote(name) + "}");
    }
    // Sent for an unknown session too, since the count above may have changed.
    SendPeers();
}

// Commands are read from pages alone, and case counts: a TCP client's "/nick Ann" or a page's
// "/Nick Ann" is relayed as ordinary chat.
Reception ChatRoom::Received(const SessionInfo& from, const std::u16string& text) {
    if (from.service == Service::WebSocket) {
        if (text.starts_with(kPingCommand)) {
            std::string id = Utf16ToUtf8(std::u16string_view(text).substr(kPingCommand.size()));
            SendToPage(from.socketKey, "{\"type\":\"pong\",\"id\":" + JsonQuote(id) + "}");
            return Reception::Answered;
        }
        // The added space keeps "/nickname" as chat. What follows the word is trimmed, so "/nick
        // Ann " asks for "Ann".
        if (text == kNickCommand || text.starts_with(std::u16string(kNickCommand) + u" "))
            return Rename(from, std::u16string(TrimSpaces(std::u16string_view(text).substr(kNickCommand.size()))));
    }
    LocalStamp now = LocalNow();
    ChatLine line{now.date, now.time, NameOf(from), Utf16ToUtf8(text)};
    // Saved whole, under the name in use now; a later rename leaves stored lines as they are.
    if (history_) history_->Save(line);
    Relay(line);
    return Reception::Relayed;
}

// The session's own name is left out of taken, so it can go from "ann" to "Ann". A session not in
// the map is refused without a notice.
Reception ChatRoom::Rename(const SessionInfo& from, const std::u16string& wanted) {
    auto self = peers_.find({from.service, from.socketKey});
    if (self == peers_.end()) return Reception::Refused;
    std::vector<std::string> taken;
    for (const auto& [id, name] : peers_)
        if (id != self->first) taken.push_back(name);
    if (std::string problem = NicknameProblem(wanted, taken); !problem.empty()) {
        SendToPage(from.socketKey, NoticeJson(problem));
        return Reception::Refused;
    }
    const std::string old = self->second;
    self->second = Utf16ToUtf8(wanted);
    SendToPages("{\"type\":\"renamed\",\"time\":" + JsonQuote(LocalNow().time) + ",\"from\":" + JsonQuote(old) +
                ",\"to\":" + JsonQuote(self->second) + "}");
    SendPeers();
    return Reception::Renamed;
}

void ChatRoom::SendToPage(uint64_t socketKey, const std::string& json) {
    send_(Service::WebSocket, socketKey, Utf8ToUtf16(json));
}

// Converts once for all pages. send_ must not lead back into Closed during the loop, as erasing
// the current entry would break the iteration.
void ChatRoom::SendToPages(const std::string& json) {
    const std::u16string text = Utf8ToUtf16(json);
    for (const auto& [id, name] : peers_)
        if (id.first == Service::WebSocket) send_(id.first, id.second, text);
}

void ChatRoom::SendPeers() {
    std::string list;
    for (const auto& [id, name] : peers_) list += (list.empty() ? "" : ",") + JsonQuote(name);
    SendToPages("{\"type\":\"peers\",\"peers\":[" + list + "],\"pages\":" + std::to_string(pageCount_) +
                ",\"tcp\":" + std::to_string(tcpCount_) + "}");
}

// The sender is in the map too, so it gets its own line back. Both forms are built once before the
// loop, and each TCP session is sent the pieces in order.
void ChatRoom::Relay(const ChatLine& line) {
    const std::u16string pageText = Utf8ToUtf16(ChatJson("chat", line));
    std::vector<std::u16string> tcpTexts;
    for (const std::string& message : TcpMessages(line.from, line.text, tcpLimit_))
        tcpTexts.push_back(Utf8ToUtf16(message));
    for (const auto& [id, name] : peers_) {
        if (id.first == Service::WebSocket)
            send_(id.first, id.second, pageText);
        else
            for (const std::u16string& text : tcpTexts) send_(id.first, id.second, text);
    }
}

}  // namespace nerlo::host
