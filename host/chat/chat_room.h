// The demo's chat bridge: who is connected, and every text relayed to every
// session. Pages (WebSocket) get JSON objects, TCP sessions plain "from: text";
// a line longer than the TCP length field can carry goes as several "from: part"
// messages, cut between characters.
//
// Page messages:  {"type":"welcome","you":L}  {"type":"peers","peers":[L...],"pages":N,"tcp":N}
//                 {"type":"chat","time":T,"from":L,"text":S}  {"type":"history",...as chat}
//                 {"type":"pong","id":S}
// A page sends plain text to chat and "/ping ID" to have "pong" sent back to it alone.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/events/server_event.h"

namespace nerlo::host {

struct ChatLine {
    std::string time;  // local "HH:MM:SS"
    std::string from;  // peer label
    std::string text;  // UTF-8
};

// Where the messages are kept (the database), when the demo has one.
class ChatHistory {
  public:
    virtual ~ChatHistory() = default;
    virtual void Save(const ChatLine& line) = 0;
    // The last messages, oldest first.
    virtual std::vector<ChatLine> Recent() = 0;
};

class ChatRoom {
  public:
    using Send = std::function<void(Service service, uint64_t socketKey, const std::u16string& text)>;

    // tcpLimit: the most bytes one TCP message can carry (the length field's largest value).
    ChatRoom(Send send, ChatHistory* history, size_t tcpLimit)
        : send_(std::move(send)), history_(history), tcpLimit_(tcpLimit) {}

    void Connected(const SessionConnected& event);
    void Closed(const SessionClosed& event);
    // Relays a chat text, or answers a page's ping (then the result is false).
    bool Received(const SessionInfo& from, const std::u16string& text);

    size_t PeerCount() const { return peers_.size(); }

  private:
    using PeerId = std::pair<Service, uint64_t>;

    void SendToPage(uint64_t socketKey, const std::string& json);
    void SendPeers();
    void Relay(const ChatLine& line);

    Send send_;
    ChatHistory* history_;
    size_t tcpLimit_;
    std::map<PeerId, std::string> peers_;  // label by service and session key, in connection order of keys
    int32_t pageCount_ = 0;                // the plug-ins' own counts from their last event
    int32_t tcpCount_ = 0;
};

// The TCP messages of one chat line: "from: text" when it fits in limit bytes,
// else "from: part" pieces of at most limit bytes, each cut before a UTF-8 lead
// byte; when the label leaves no room for a character, the line itself is cut.
std::vector<std::string> TcpMessages(const std::string& from, const std::string& text, size_t limit);

// The local time as "HH:MM:SS".
std::string LocalClockText();

}  // namespace nerlo::host
