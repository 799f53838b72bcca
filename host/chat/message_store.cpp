#include "host/chat/message_store.h"

#include <charconv>
#include <stdexcept>

#include "platform/text/utf.h"

namespace nerlo::host {
namespace {

constexpr const char16_t* kCreateTable =
    u"CREATE TABLE IF NOT EXISTS nerlo_demo_messages "
    u"(seq BIGINT NOT NULL, sent_at VARCHAR(16) NOT NULL, sender VARCHAR(80) NOT NULL, body TEXT NOT NULL)";
// The replay reads the newest rows by seq: without this index every new page scans and sorts the whole table.
// Tables made by earlier hosts get it at the next start.
constexpr const char16_t* kIndexBySeq =
    u"CREATE INDEX IF NOT EXISTS nerlo_demo_messages_seq ON nerlo_demo_messages (seq)";
constexpr const char16_t* kLastSeq = u"SELECT MAX(seq) FROM nerlo_demo_messages";
// The texts are read cut one character past the replayed length, so a longer one shows as cut.
// LIMIT and SUBSTR as PostgreSQL, MySQL and MariaDB take them (the kinds whose CREATE above works).
std::u16string RecentQuery() {
    return u"SELECT sent_at, sender, SUBSTR(body, 1, " +
           AsciiToUtf16(std::to_string(MessageStore::kReplayTextCharacters + 1)) +
           u") FROM nerlo_demo_messages ORDER BY seq DESC LIMIT " +
           AsciiToUtf16(std::to_string(MessageStore::kReplayCount));
}

// sent_at holds "YYYY-MM-DD HH:MM" (the 16 characters the column takes); older rows "HH:MM:SS".
std::string StoredStamp(const ChatLine& line) {
    return line.date + " " + line.time.substr(0, 5);
}

void ReadStoredStamp(const std::string& stamp, ChatLine& line) {
    if (stamp.size() == 16 && stamp[10] == ' ') {
        line.date = stamp.substr(0, 10);
        line.time = stamp.substr(11);
    } else {
        line.time = stamp;
    }
}

// text cut after characters characters (a surrogate pair is one); true when it was longer.
bool CutAfterCharacters(std::u16string& text, size_t characters) {
    size_t seen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        bool trailing = text[i] >= 0xDC00 && text[i] <= 0xDFFF;
        if (!trailing && seen++ == characters) {
            text.resize(i);
            return true;
        }
    }
    return false;
}

}  // namespace

MessageStore::MessageStore(const DatabaseApi& api, const DatabaseTarget& target, const std::u16string& logFolder,
                           Report report)
    : session_(api, u"DemoMessages"), target_(target), report_(std::move(report)) {
    session_.SetDisplayAlert(false);
    session_.SetLogFolder(logFolder);
    if (!session_.Connect(target_))
        throw std::runtime_error("database: " + ConnectFailure(target_, session_.LastError()));
    if (!session_.Execute(kCreateTable))
        throw std::runtime_error("cannot create the message table: " + Utf16ToUtf8(session_.LastError()));
    Run(kIndexBySeq, "indexing the messages by seq");  // not taken by MySQL: the store then works without it
    if (session_.Execute(kLastSeq) && session_.Fetch()) {
        std::string last = Utf16ToUtf8(session_.Field(0));
        int64_t value = 0;
        if (std::from_chars(last.data(), last.data() + last.size(), value).ec == std::errc()) nextSeq_ = value + 1;
    }
}

bool MessageStore::Run(const std::u16string& sql, const char* what) {
    if (session_.Execute(sql)) return true;
    session_.RemoveLargeTexts();  // a refused statement leaves them queued for the next one
    report_(std::string("database: ") + what + " failed: " + Utf16ToUtf8(session_.LastError()));
    if (!session_.Connect(target_)) report_("database: reconnect failed: " + Utf16ToUtf8(session_.LastError()));
    return false;
}

void MessageStore::Save(const ChatLine& line) {
    session_.AddLargeText(Utf8ToUtf16(StoredStamp(line)));
    session_.AddLargeText(Utf8ToUtf16(line.from));
    session_.AddLargeText(Utf8ToUtf16(line.text));
    // The sequence number is the host's own integer; every outside text is a parameter.
    std::u16string insert = u"INSERT INTO nerlo_demo_messages (seq, sent_at, sender, body) VALUES (" +
                            AsciiToUtf16(std::to_string(nextSeq_)) + u", ?, ?, ?)";
    if (Run(insert, "storing a message")) ++nextSeq_;
}

std::vector<ChatLine> MessageStore::Recent() {
    std::vector<ChatLine> lines;
    if (!Run(RecentQuery(), "reading the last messages")) return lines;
    size_t bytes = 0;
    while (static_cast<int>(lines.size()) < kReplayCount && session_.Fetch()) {
        ChatLine line;
        ReadStoredStamp(Utf16ToUtf8(session_.Field(0)), line);
        line.from = Utf16ToUtf8(session_.Field(1));
        std::u16string text = session_.Field(2);
        line.cut = CutAfterCharacters(text, kReplayTextCharacters);
        line.text = Utf16ToUtf8(text);
        bytes += line.text.size();
        if (bytes > kReplayBytes) break;  // this one and all older ones stay out
        lines.push_back(std::move(line));
    }
    return {lines.rbegin(), lines.rend()};
}

}  // namespace nerlo::host
