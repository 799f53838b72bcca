// The web process's end of the bridge socket: blocking calls answered by the
// shell, fire-and-forget notices, and the events the shell pushes meanwhile.
#pragma once

#include <array>
#include <deque>
#include <optional>
#include <string>

#include "shell/bridge/wire.h"

namespace nerlo::shell {

class BridgeConnection {
  public:
    BridgeConnection() = default;
    ~BridgeConnection();
    BridgeConnection(const BridgeConnection&) = delete;
    BridgeConnection& operator=(const BridgeConnection&) = delete;

    // Connects to the shell's socket and introduces itself with the token.
    bool Connect(const std::string& socketPath, std::u16string_view token);
    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }

    // Sends a Call frame and waits for its Reply or Fault; events arriving first
    // are queued. Null when the connection broke.
    std::optional<wire::Message> Call(const std::string& frame);
    // Sends a frame that has no answer.
    bool Post(const std::string& frame);
    // Reads what has arrived without waiting and queues its events.
    void ReadAvailable();

    std::deque<std::u16string>& Events() { return events_; }

  private:
    bool WriteAll(const std::string& frame);
    // Reads once (waiting when wait is true); false when the connection broke.
    bool ReadSome(bool wait);
    // Takes every complete frame off the input: events are queued, a reply is kept in reply_.
    void ParseFrames();
    void Close();

    int fd_ = -1;
    std::string input_;
    size_t inputStart_ = 0;
    std::deque<std::u16string> events_;
    std::optional<wire::Message> reply_;
    std::array<char, 64 * 1024> readBuffer_{};
};

}  // namespace nerlo::shell
