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

    // Takes the web process's end of a socket pair whose other end went to the
    // shell, and waits for the shell's Admit frame: its flags, or null when the
    // shell closed its end (the document is not admitted) or did not answer in time.
    std::optional<int64_t> Open(int fd, int timeoutMs);
    void Close();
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

    int fd_ = -1;
    std::string input_;
    size_t inputStart_ = 0;
    std::deque<std::u16string> events_;
    std::optional<wire::Message> reply_;
    std::array<char, 64 * 1024> readBuffer_{};
};

}  // namespace nerlo::shell
