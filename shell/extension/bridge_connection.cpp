/*
 * Runs the web process's end of the socket on one input buffer that ReadSome fills and ParseFrames
 * empties. Events go to a queue, and the other messages go to the single slot reply_, where Open
 * and Call look for their answer. Open must succeed before calls make sense, and a broken or
 * misbehaving peer leads to Close, after which IsOpen is false.
 */
#include "shell/extension/bridge_connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "shell/bridge/spin.h"

namespace nerlo::shell {

BridgeConnection::~BridgeConnection() {
    Close();
}

// Setting fd_ to -1 makes a repeated Close harmless and turns later calls and posts away.
void BridgeConnection::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::optional<int64_t> BridgeConnection::Open(int fd, int timeoutMs) {
    // Anything left from an earlier connection goes first, or its bytes or reply could be taken
    // for the new shell's answer.
    Close();
    input_.clear();
    inputStart_ = 0;
    events_.clear();
    reply_.reset();
    fd_ = fd;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        ParseFrames();
        if (reply_) {
            const auto admit = std::move(reply_);
            reply_.reset();
            // The first message that is not an event decides: anything but an Admit with an
            // integer ends the attempt.
            if (admit->op == wire::Op::Admit && admit->value.kind == wire::Value::Kind::Integer)
                return admit->value.integer;
            break;
        }
        if (!IsOpen()) return std::nullopt;
        // Worked out anew each round, so an interrupted poll or a partial frame does not lengthen
        // the wait.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0 && !ReadSome(false)) return std::nullopt;
    }
    Close();
    return std::nullopt;
}

bool BridgeConnection::WriteAll(const std::string& frame) {
    size_t done = 0;
    while (done < frame.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would end the process. A short write continues at done.
        const ssize_t n = ::send(fd_, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            Close();
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool BridgeConnection::Post(const std::string& frame) {
    return IsOpen() && WriteAll(frame);
}

bool BridgeConnection::ReadSome(bool wait) {
    // Storage is reused only once every byte was parsed; the start of a partial frame must stay.
    if (inputStart_ > 0 && inputStart_ == input_.size()) {
        input_.clear();
        inputStart_ = 0;
    }
    // A buffer of its own: growing the input by a chunk would clear it on every poll.
    ssize_t n;
    do {
        n = ::recv(fd_, readBuffer_.data(), readBuffer_.size(), wait ? 0 : MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        input_.append(readBuffer_.data(), static_cast<size_t>(n));
        return true;
    }
    // Nothing to read yet counts as success; zero bytes, the peer's end of stream, falls through
    // to Close.
    if (n < 0 && !wait && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    Close();
    return false;
}

void BridgeConnection::ParseFrames() {
    for (;;) {
        std::string_view payload;
        size_t consumed = 0;
        const auto status = wire::NextFrame(std::string_view(input_).substr(inputStart_), payload, consumed);
        if (status == wire::FrameStatus::Incomplete) return;
        if (status == wire::FrameStatus::TooLarge) {
            Close();
            return;
        }
        // Moved on before decoding, so a frame that cannot be decoded is not met again.
        inputStart_ += consumed;
        auto message = wire::DecodeMessage(payload);
        if (!message) continue;  // a frame of a newer shell: skipped
        if (message->op == wire::Op::Event)
            events_.push_back(std::move(message->value.text));
        else
            reply_ = std::move(message);
    }
}

// Replies carry no id, so only one call may be outstanding at a time.
std::optional<wire::Message> BridgeConnection::Call(const std::string& frame) {
    if (!IsOpen() || !WriteAll(frame)) return std::nullopt;
    const auto spinEnd = std::chrono::steady_clock::now() + BridgeSpin();
    for (;;) {
        // Every complete frame is taken, so events that came with the reply are
        // queued now rather than left unread in the buffer.
        ParseFrames();
        if (reply_) {
            auto reply = std::move(reply_);
            reply_.reset();
            return reply;
        }
        if (!IsOpen()) return std::nullopt;
        const bool spinning = std::chrono::steady_clock::now() < spinEnd;
        if (!spinning) {
            // Once the spin time is over, sleep without a time limit. A hang-up wakes poll too,
            // and ReadSome then reports it.
            pollfd p{fd_, POLLIN, 0};
            while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
            }
        }
        if (!ReadSome(false)) return std::nullopt;
    }
}

void BridgeConnection::ReadAvailable() {
    if (!IsOpen()) return;
    if (!ReadSome(false)) return;
    ParseFrames();
    // Only events arrive while no call waits; a stray reply is dropped.
    reply_.reset();
}

}  // namespace nerlo::shell
