// The demo's messages kept in a database table through the database plug-in;
// the texts travel as large-text parameters, never inside the SQL text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "host/chat/chat_room.h"
#include "host/services/database_session.h"

namespace nerlo::host {

class MessageStore : public ChatHistory {
  public:
    using Report = std::function<void(const std::string& line)>;

    // What a new page is sent: the last kReplayCount messages, each text cut after
    // kReplayTextCharacters characters, and no more than kReplayBytes of text in all
    // (the newest first), so that a huge stored text cannot stall every new page.
    static constexpr int kReplayCount = 20;
    static constexpr size_t kReplayTextCharacters = 4000;
    static constexpr size_t kReplayBytes = 64 * 1024;

    // Connects and creates the table when missing; std::runtime_error with the library's text otherwise.
    // The library logs into logFolder (absolute) unless it is empty.
    MessageStore(const DatabaseApi& api, const DatabaseTarget& target, const std::u16string& logFolder, Report report);

    void Save(const ChatLine& line) override;
    std::vector<ChatLine> Recent() override;

  private:
    // Executes sql; on failure reports the library's text and connects again,
    // since a rejected statement closes the connection.
    bool Run(const std::u16string& sql, const char* what);

    DatabaseSession session_;
    DatabaseTarget target_;
    Report report_;
    int64_t nextSeq_ = 1;
};

}  // namespace nerlo::host
