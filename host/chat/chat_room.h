// The demo's chat bridge: who is connected, and every text relayed to every
// session. Pages (WebSocket) get JSON objects, TCP sessions plain "from: text";
// a line longer than the TCP length field can carry goes as several "from: part"
// messages, cut between characters.
//
// Page messages:  {"type":"welcome","you":L,"tcpPort":N,"width":N}
//                 {"type":"peers","peers":[L...],"pages":N,"tcp":N}
//                 {"type":"chat","date":D,"time":T,"from":L,"text":S,"cut":B}  {"type":"history",...as chat}
//                 {"type":"join","time":T,"who":L}  {"type":"leave","time":T,"who":L}
//                 {"type":"renamed","time":T,"from":L,"to":L}  {"type":"notice","text":S}
//                 {"type":"pong","id":S}
// A page sends plain text to chat, "/ping ID" to have "pong" sent back to it alone
// and "/nick NAME" to be called NAME instead of its address.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "client/events/server_event.h"

namespace nerlo::host {

struct ChatLine {
    std::string date;  // local "YYYY-MM-DD"; empty for a stored line kept without one
    std::string time;  // local "HH:MM:SS" ("HH:MM" when read back from the store)
    std::string from;  // peer name
    std::string text;  // UTF-8
    bool cut = false;  // text is the start of a longer stored message
};

// Where the messages are kept (the database), when the demo has one.
class ChatHistory {
  public:
    virtual ~ChatHistory() = default;
    virtual void Save(const ChatLine& line) = 0;
    // The last messages, oldest first, as many as fit the store's bounds.
    virtual std::vector<ChatLine> Recent() = 0;
};

// The TCP side as the pages are told of it.
struct TcpFraming {
    int port = 9100;
    int width = 4;  // digits of the length field
};

// What ChatRoom::Received did with a text.
enum class Reception { Relayed, Answered, Renamed, Refused };

class ChatRoom {
  public:
    using Send = std::function<void(Service service, uint64_t socketKey, const std::u16string& text)>;

    ChatRoom(Send send, ChatHistory* history, TcpFraming tcp);

    void Connected(const SessionConnected& event);
    void Closed(const SessionClosed& event);
    Reception Received(const SessionInfo& from, const std::u16string& text);

    size_t PeerCount() const { return peers_.size(); }
    // The name a session goes by: its nickname, else its address label.
    std::string NameOf(const SessionInfo& session) const;

  private:
    using PeerId = std::pair<Service, uint64_t>;

    void SendToPage(uint64_t socketKey, const std::string& json);
    void SendToPages(const std::string& json);
    void SendPeers();
    void Relay(const ChatLine& line);
    Reception Rename(const SessionInfo& from, const std::u16string& wanted);

    Send send_;
    ChatHistory* history_;
    TcpFraming tcp_;
    size_t tcpLimit_;
    std::map<PeerId, std::string> peers_;  // name by service and session key
    int32_t pageCount_ = 0;                // the plug-ins' own counts from their last event
    int32_t tcpCount_ = 0;
};

// The TCP messages of one chat line: "from: text" when it fits in limit bytes,
// else "from: part" pieces of at most limit bytes, each cut before a UTF-8 lead
// byte; when the label leaves no room for a character, the line itself is cut.
std::vector<std::string> TcpMessages(const std::string& from, const std::string& text, size_t limit);

// The largest value a length field of width digits holds, within what one TCP send takes.
size_t TcpMessageLimit(int width);

constexpr size_t kLongestNickname = 24;  // characters

// Why name cannot be a page's nickname (empty when it can): names are 1 to
// kLongestNickname characters without control characters, and may not pass for
// an address label ("ws ...", "tcp ...") or for a name in taken.
std::string NicknameProblem(const std::u16string& name, const std::vector<std::string>& taken);

struct LocalStamp {
    std::string date;  // "YYYY-MM-DD"
    std::string time;  // "HH:MM:SS"
};
LocalStamp LocalNow();

}  // namespace nerlo::host
