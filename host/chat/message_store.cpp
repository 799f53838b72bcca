#include "host/chat/message_store.h"

#include <charconv>
#include <stdexcept>

#include "platform/text/utf.h"

namespace nerlo::host {
namespace {

constexpr const char16_t* kCreateTable =
    u"CREATE TABLE IF NOT EXISTS nerlo_demo_messages "
    u"(seq BIGINT NOT NULL, sent_at VARCHAR(16) NOT NULL, sender VARCHAR(80) NOT NULL, body TEXT NOT NULL)";
constexpr const char16_t* kLastSeq = u"SELECT MAX(seq) FROM nerlo_demo_messages";
constexpr const char16_t* kRecent = u"SELECT sent_at, sender, body FROM nerlo_demo_messages ORDER BY seq DESC";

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
    session_.AddLargeText(Utf8ToUtf16(line.time));
    session_.AddLargeText(Utf8ToUtf16(line.from));
    session_.AddLargeText(Utf8ToUtf16(line.text));
    // The sequence number is the host's own integer; every outside text is a parameter.
    std::u16string insert = u"INSERT INTO nerlo_demo_messages (seq, sent_at, sender, body) VALUES (" +
                            AsciiToUtf16(std::to_string(nextSeq_)) + u", ?, ?, ?)";
    if (Run(insert, "storing a message")) ++nextSeq_;
}

std::vector<ChatLine> MessageStore::Recent() {
    std::vector<ChatLine> lines;
    if (!Run(kRecent, "reading the last messages")) return lines;
    while (static_cast<int>(lines.size()) < kReplayCount && session_.Fetch())
        lines.push_back(
            {Utf16ToUtf8(session_.Field(0)), Utf16ToUtf8(session_.Field(1)), Utf16ToUtf8(session_.Field(2))});
    return {lines.rbegin(), lines.rend()};
}

}  // namespace nerlo::host
