// One client connection of the load generator: connect, the HTTP upgrade for
// WebSocket, then messages kept in flight and every echoed byte compared with
// what was sent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/load/load_worker.h"

namespace nerlo::bench {

class ClientConnection {
  public:
    enum class State { kUnused, kConnecting, kUpgrading, kReady, kClosed };

    ClientConnection(WorkerContext& context, uint32_t id) : context_(context), id_(id) {}
    ~ClientConnection() { Close(); }
    ClientConnection(const ClientConnection&) = delete;
    ClientConnection& operator=(const ClientConnection&) = delete;

    // Starts connecting to port; a failure at once is counted as a connect error.
    void Open(uint16_t port);
    void OnEvent(uint32_t events);
    // A connection still not ready at the time-out is closed as a connect error; true when it was.
    bool ExpireIfLate(int64_t nowNs);
    void Close();
    State GetState() const { return state_; }

  private:
    void OnConnected();
    void ReadUpgradeResponse();
    void BecomeReady();
    void Receive();
    void Consume(const uint8_t* bytes, size_t length);
    bool HeaderComplete();
    void CompleteMessage();
    void SendMore();
    void WatchWritable(bool on);
    void FailConnect();
    void Fail(std::atomic<uint64_t>& counter);
    void Drop();

    WorkerContext& context_;
    uint32_t id_;
    int fd_ = -1;
    State state_ = State::kUnused;
    int64_t openedNs_ = 0;
    bool watchingWritable_ = false;

    std::string upgradeResponse_;
    std::string expectedAccept_;

    uint64_t sent_ = 0;      // messages started
    uint64_t received_ = 0;  // echoes completed
    size_t sendOffset_ = 0;  // bytes of message sent_ - 1 already written, while it is partly out
    std::vector<int64_t> sentAtNs_;

    uint8_t header_[16] = {};
    size_t headerHave_ = 0;
    size_t headerNeed_ = 0;
    size_t payloadLeft_ = 0;
    size_t payloadAt_ = 0;
};

}  // namespace nerlo::bench
