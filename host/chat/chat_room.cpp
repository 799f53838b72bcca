#include "host/chat/chat_room.h"

#include <algorithm>
#include <ctime>
#include <string_view>

#include "host/chat/json_text.h"
#include "host/commands/event_printer.h"
#include "platform/text/utf.h"

namespace nerlo::host {
namespace {

constexpr std::u16string_view kPingCommand = u"/ping ";

std::string ChatJson(const char* type, const ChatLine& line) {
    return std::string("{\"type\":\"") + type + "\",\"time\":" + JsonQuote(line.time) +
           ",\"from\":" + JsonQuote(line.from) + ",\"text\":" + JsonQuote(line.text) + "}";
}

constexpr size_t kLongestUtf8Character = 4;

bool IsContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::vector<std::string> TcpMessages(const std::string& from, const std::string& text, size_t limit) {
    const std::string line = from + ": " + text;
    if (line.size() <= limit) return {line};
    // Each piece repeats the label when that leaves room for a character.
    const bool labelled = from.size() + 2 + kLongestUtf8Character <= limit;
    const std::string head = labelled ? from + ": " : std::string();
    std::string_view rest = labelled ? std::string_view(text) : std::string_view(line);
    const size_t room = limit - head.size();
    std::vector<std::string> messages;
    while (!rest.empty()) {
        size_t cut = std::min(room, rest.size());
        while (cut > 0 && cut < rest.size() && IsContinuationByte(rest[cut])) --cut;
        if (cut == 0) cut = std::min(room, rest.size());  // no character start within reach
        messages.push_back(head + std::string(rest.substr(0, cut)));
        rest.remove_prefix(cut);
    }
    return messages;
}

std::string LocalClockText() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

void ChatRoom::Connected(const SessionConnected& event) {
    const SessionInfo& s = event.session;
    std::string label = PeerLabel(s);
    peers_[{s.service, s.socketKey}] = label;
    (s.service == Service::WebSocket ? pageCount_ : tcpCount_) = event.sessionCount;
    if (s.service == Service::WebSocket) {
        SendToPage(s.socketKey, "{\"type\":\"welcome\",\"you\":" + JsonQuote(label) + "}");
        if (history_)
            for (const ChatLine& line : history_->Recent()) SendToPage(s.socketKey, ChatJson("history", line));
    }
    SendPeers();
}

void ChatRoom::Closed(const SessionClosed& event) {
    const SessionInfo& s = event.session;
    peers_.erase({s.service, s.socketKey});
    (s.service == Service::WebSocket ? pageCount_ : tcpCount_) = event.sessionCount;
    SendPeers();
}

bool ChatRoom::Received(const SessionInfo& from, const std::u16string& text) {
    if (from.service == Service::WebSocket && text.starts_with(kPingCommand)) {
        std::string id = Utf16ToUtf8(std::u16string_view(text).substr(kPingCommand.size()));
        SendToPage(from.socketKey, "{\"type\":\"pong\",\"id\":" + JsonQuote(id) + "}");
        return false;
    }
    ChatLine line{LocalClockText(), PeerLabel(from), Utf16ToUtf8(text)};
    if (history_) history_->Save(line);
    Relay(line);
    return true;
}

void ChatRoom::SendToPage(uint64_t socketKey, const std::string& json) {
    send_(Service::WebSocket, socketKey, Utf8ToUtf16(json));
}

void ChatRoom::SendPeers() {
    std::string list;
    for (const auto& [id, label] : peers_) list += (list.empty() ? "" : ",") + JsonQuote(label);
    std::string json = "{\"type\":\"peers\",\"peers\":[" + list + "],\"pages\":" + std::to_string(pageCount_) +
                       ",\"tcp\":" + std::to_string(tcpCount_) + "}";
    for (const auto& [id, label] : peers_)
        if (id.first == Service::WebSocket) SendToPage(id.second, json);
}

void ChatRoom::Relay(const ChatLine& line) {
    const std::u16string pageText = Utf8ToUtf16(ChatJson("chat", line));
    std::vector<std::u16string> tcpTexts;
    for (const std::string& message : TcpMessages(line.from, line.text, tcpLimit_))
        tcpTexts.push_back(Utf8ToUtf16(message));
    for (const auto& [id, label] : peers_) {
        if (id.first == Service::WebSocket)
            send_(id.first, id.second, pageText);
        else
            for (const std::u16string& text : tcpTexts) send_(id.first, id.second, text);
    }
}

}  // namespace nerlo::host
