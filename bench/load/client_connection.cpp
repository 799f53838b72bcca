/*
 * Drives one non-blocking client connection of the load generator, from connecting through an
 * optional WebSocket upgrade to the exchange of messages. Events from epoll enter through OnEvent,
 * which acts by state; when echoing, SendMore fills the window of unanswered messages and Receive
 * passes the bytes to Consume, which checks them against what was sent. Messages are numbered by
 * two counters, sent_ and received_, and a number selects both the expected content and the slot
 * of the send time. A failure adds to a counter in the shared context and closes the socket, and
 * the closed state stops the loops still running further up the call chain.
 */
#include "bench/load/client_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "bench/common/wire.h"
#include "websocket_server/accept_value.h"
#include "websocket_server/base64.h"

namespace nerlo::bench {
namespace {

// Limits what is collected while the blank line that ends the response has not come.
constexpr size_t kMaxUpgradeResponse = 8192;
constexpr size_t kMaxBatch = 64;  // messages per send call

bool IsWebSocket(const WorkerContext& context) {
    return context.options.protocol == Protocol::kWebSocket;
}

// The value of a header, its name compared without case; empty when absent.
std::string HeaderValue(const std::string& response, std::string_view name) {
    auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
    for (size_t line = response.find("\r\n"); line != std::string::npos; line = response.find("\r\n", line + 2)) {
        const size_t start = line + 2;
        // What remains only gets shorter from line to line, so once the name and its colon no
        // longer fit, no later line can match either.
        if (response.size() - start < name.size() + 1) break;
        bool same = true;
        for (size_t i = 0; i < name.size() && same; ++i) same = lower(response[start + i]) == lower(name[i]);
        // The colon has to follow directly, or a longer header name that begins the same way would
        // match.
        if (!same || response[start + name.size()] != ':') continue;
        size_t from = start + name.size() + 1;
        // Callers pass a head that still has the line break of its last header, so the end of the
        // value is found.
        const size_t to = response.find("\r\n", from);
        while (from < to && response[from] == ' ') ++from;
        return response.substr(from, to - from);
    }
    return {};
}

}  // namespace

// Starts a new attempt and may be called on a used connection: the old socket is closed and the
// counters, offsets and parser state start again from zero.
void ClientConnection::Open(uint16_t port) {
    Close();
    state_ = State::kConnecting;
    openedNs_ = NowNs();
    sent_ = received_ = 0;
    upgradeResponse_.clear();
    sendOffset_ = 0;
    headerHave_ = payloadLeft_ = payloadAt_ = 0;
    // The parser first collects this many bytes. Two are enough to learn the full length of a
    // WebSocket header, while a TCP header is the whole length field.
    headerNeed_ = IsWebSocket(context_) ? 2 : static_cast<size_t>(context_.options.width);
    // One send time for each message that may be unanswered at once.
    sentAtNs_.assign(static_cast<size_t>(context_.options.inFlight), 0);

    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return FailConnect();
    const int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, context_.options.host.c_str(), &address.sin_addr);
    // A non-blocking connect normally reports EINPROGRESS; its outcome arrives later as an event
    // and is read in OnConnected.
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS)
        return FailConnect();
    epoll_event event{};
    // Writability is what signals that the connect has finished.
    event.events = EPOLLIN | EPOLLOUT;
    // epoll hands this pointer back, so the object must not move or be destroyed while the socket
    // is registered.
    event.data.ptr = this;
    watchingWritable_ = true;
    if (epoll_ctl(context_.epollFd, EPOLL_CTL_ADD, fd_, &event) != 0) return FailConnect();
}

// Can be called repeatedly. A connection that was not opened yet keeps its unused state.
void ClientConnection::Close() {
    if (fd_ >= 0) close(fd_);  // also leaves the epoll set
    fd_ = -1;
    if (state_ != State::kUnused) state_ = State::kClosed;
}

// The time runs from Open and covers both the TCP connect and the upgrade. A limit of 3000 ms is
// 3,000,000,000 ns, more than 32 bits hold with a sign, hence the 64-bit product. Returns true if
// this call ended the attempt.
bool ClientConnection::ExpireIfLate(int64_t nowNs) {
    if (state_ != State::kConnecting && state_ != State::kUpgrading) return false;
    if (nowNs - openedNs_ < int64_t{context_.options.connectTimeoutMs} * 1000000) return false;
    FailConnect();
    return true;
}

// A session the server ended before its first echo counts as a failed
// connect: a TCP connection that overflowed the listen queue is reset by the
// server only once data arrives. Ends after the stop are not counted.
void ClientConnection::Drop() {
    // resolved is left alone here, because BecomeReady has already counted this attempt.
    if (!context_.control.stop.load(std::memory_order_relaxed))
        ++(received_ == 0 ? context_.counters.connectErrors : context_.counters.dropped);
    Close();
}

// Ends an attempt that did not reach the ready state. resolved goes up once per attempt, either
// here or in BecomeReady, so it tells how many attempts have an outcome.
void ClientConnection::FailConnect() {
    ++context_.counters.connectErrors;
    ++context_.counters.resolved;
    Close();
}

void ClientConnection::Fail(std::atomic<uint64_t>& counter) {
    ++counter;
    Close();
}

// Changes the epoll mask only when needed. Without EPOLLET a writable socket is reported on every
// wait, so the flag is kept on only while something is waiting to be sent.
void ClientConnection::WatchWritable(bool on) {
    if (on == watchingWritable_ || fd_ < 0) return;
    epoll_event event{};
    event.events = EPOLLIN | (on ? EPOLLOUT : 0u);
    event.data.ptr = this;
    epoll_ctl(context_.epollFd, EPOLL_CTL_MOD, fd_, &event);
    watchingWritable_ = on;
}

void ClientConnection::OnEvent(uint32_t events) {
    switch (state_) {
        case State::kConnecting:
            // Error and hang-up count as well, since a refused connect has to reach OnConnected to
            // be recorded.
            if (events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) OnConnected();
            return;
        case State::kUpgrading:
            ReadUpgradeResponse();
            return;
        case State::kReady:
            if (events & (EPOLLIN | EPOLLERR | EPOLLHUP)) Receive();
            // Receive may have closed the connection, so the state is tested again before sending.
            if (state_ == State::kReady && (events & EPOLLOUT)) SendMore();
            return;
        default:
            return;
    }
}

void ClientConnection::OnConnected() {
    int error = 0;
    socklen_t length = sizeof error;
    // The result of the connect is stored in the socket; a writable event alone does not mean
    // success.
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return FailConnect();
    WatchWritable(false);
    if (!IsWebSocket(context_)) return BecomeReady();

    uint8_t nonce[16];
    // The 16 bytes come from the low four bytes of id_ mixed with the position, so a given id
    // always yields the same key. For id 5 the first byte is 5 ^ 11 = 14 and the second 0 ^ 48 =
    // 48.
    for (size_t i = 0; i < sizeof nonce; ++i) nonce[i] = static_cast<uint8_t>((id_ >> (8 * (i % 4))) ^ (i * 37 + 11));
    const std::string key = Base64Encode(nonce, sizeof nonce);
    expectedAccept_ = AcceptValueForKey(std::u16string(key.begin(), key.end()));
    const std::string request = "GET / HTTP/1.1\r\nHost: " + context_.options.host +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                                "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    // No offset is kept for the request, so the kernel has to take it in one piece; a partial send
    // counts as a failed connect.
    if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
        return FailConnect();
    state_ = State::kUpgrading;
}

void ClientConnection::ReadUpgradeResponse() {
    char buffer[2048];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) return FailConnect();
    upgradeResponse_.append(buffer, static_cast<size_t>(n));
    const size_t end = upgradeResponse_.find("\r\n\r\n");
    if (end == std::string::npos) {
        if (upgradeResponse_.size() > kMaxUpgradeResponse) FailConnect();
        return;
    }
    // Includes the line break of the last header, which HeaderValue needs to find the end of that
    // value.
    const std::string head = upgradeResponse_.substr(0, end + 2);
    if (head.compare(0, 12, "HTTP/1.1 101") != 0 || HeaderValue(head, "Sec-WebSocket-Accept") != expectedAccept_)
        return FailConnect();
    // Bytes behind the blank line already belong to frames. They are copied before the buffer is
    // emptied and parsed after BecomeReady, as Consume works only in the ready state.
    const std::string rest = upgradeResponse_.substr(end + 4);
    upgradeResponse_ = std::string();
    BecomeReady();
    if (!rest.empty()) Consume(reinterpret_cast<const uint8_t*>(rest.data()), rest.size());
}

void ClientConnection::BecomeReady() {
    state_ = State::kReady;
    ++context_.counters.resolved;
    const int64_t took = NowNs() - openedNs_;
    // Load and store are separate steps, so the maximum is right only while a single thread writes
    // this counter.
    int64_t slowest = context_.counters.slowestConnectNs.load(std::memory_order_relaxed);
    if (took > slowest) context_.counters.slowestConnectNs.store(took, std::memory_order_relaxed);
    if (context_.options.mode == Mode::kEcho) SendMore();
}

// Hands the kernel the rest of a partly sent message and as many new ones as
// the window allows, in one call.
void ClientConnection::SendMore() {
    const MessageSet& messages = context_.messages;
    const uint64_t window = static_cast<uint64_t>(context_.options.inFlight);
    while (true) {
        iovec pieces[kMaxBatch];
        size_t count = 0;
        uint64_t next = sent_;  // the first message not yet started
        // sent_ already includes the message that was cut off, so its number is sent_ - 1, and its
        // remainder has to go out before anything new.
        if (sendOffset_ > 0) {
            const auto wire = messages.Wire(sent_ - 1);
            pieces[count++] = {const_cast<uint8_t*>(wire.data()) + sendOffset_, wire.size() - sendOffset_};
        }
        const bool stopping = context_.control.stop.load(std::memory_order_relaxed);
        const int64_t now = NowNs();
        // With a window of 4, sent_ 10 and received_ 7, only message 10 is added: 10 - 7 = 3 is
        // below 4, 11 - 7 is not. After the stop no new message starts, but a cut-off one is still
        // completed.
        while (!stopping && count < kMaxBatch && next - received_ < window) {
            const auto wire = messages.Wire(next);
            // At most window messages are unanswered, so number modulo window gives each a slot of
            // its own. A message the kernel does not take now gets a fresh time on the next
            // attempt.
            sentAtNs_[next % window] = now;
            pieces[count++] = {const_cast<uint8_t*>(wire.data()), wire.size()};
            ++next;
        }
        // The window is full or the run is stopping. The next sending is triggered by Receive, not
        // by writability.
        if (count == 0) return WatchWritable(false);
        msghdr message{};
        message.msg_iov = pieces;
        message.msg_iovlen = count;
        const ssize_t n = sendmsg(fd_, &message, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return WatchWritable(true);
            return Drop();
        }
        // Account for what the kernel took: each new message touched counts as started.
        size_t left = static_cast<size_t>(n);
        // Example: 100 bytes remain of an old message, two new ones of 500 follow, and the kernel
        // takes 350. The old one is finished, the first new one raises sent_ by one and leaves
        // sendOffset_ at 250, and the second stays unstarted.
        size_t i = 0;
        if (sendOffset_ > 0) {
            const size_t taken = std::min(left, pieces[0].iov_len);
            left -= taken;
            sendOffset_ = taken == pieces[0].iov_len ? 0 : sendOffset_ + taken;
            // Not even the old message was finished, so no new one was touched.
            if (sendOffset_ > 0) return WatchWritable(true);
            i = 1;
        }
        for (; i < count && left > 0; ++i) {
            ++sent_;
            const size_t taken = std::min(left, pieces[i].iov_len);
            left -= taken;
            if (taken < pieces[i].iov_len) {
                sendOffset_ = taken;
                return WatchWritable(true);
            }
        }
    }
}

void ClientConnection::Receive() {
    // The buffer belongs to the context rather than to this connection, so nothing may point into
    // it after the call; Consume keeps partial headers in header_.
    std::vector<uint8_t>& buffer = context_.scratch;
    // Four reads per event keep one busy connection from holding up the others; epoll reports what
    // is left again.
    for (int reads = 0; reads < 4 && state_ == State::kReady; ++reads) {
        const ssize_t n = recv(fd_, buffer.data(), buffer.size(), 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) {
            Drop();
            return;
        }
        Consume(buffer.data(), static_cast<size_t>(n));
        // A short read means the socket was most likely emptied, which saves a recv that would
        // find nothing.
        if (static_cast<size_t>(n) < buffer.size()) break;
    }
    // Sending waits until the received bytes are processed, so the places freed by several echoes
    // are refilled together.
    if (state_ == State::kReady) SendMore();
}

void ClientConnection::Consume(const uint8_t* bytes, size_t length) {
    const MessageSet& messages = context_.messages;
    // Pieces may end anywhere, inside a header or a payload; the members hold the position until
    // the next call. The state test ends the loop once a check has failed the connection.
    while (length > 0 && state_ == State::kReady) {
        if (payloadLeft_ == 0) {
            const size_t take = std::min(headerNeed_ - headerHave_, length);
            std::memcpy(header_ + headerHave_, bytes, take);
            headerHave_ += take;
            bytes += take;
            length -= take;
            if (headerHave_ < headerNeed_) break;
            // False means either that more header bytes are needed or that the connection has
            // failed, and the loop condition tells the two apart.
            if (!HeaderComplete()) continue;
            // An echo is valid only while a message is unanswered, and in the other modes none is
            // expected.
            if (received_ >= sent_ || context_.options.mode != Mode::kEcho) return Fail(context_.counters.mismatches);
            payloadLeft_ = messages.Size();
            payloadAt_ = 0;
        } else {
            const size_t take = std::min(payloadLeft_, length);
            // Compares the bytes as they arrive, without gathering the payload first.
            if (std::memcmp(bytes, messages.Payload(received_) + payloadAt_, take) != 0)
                return Fail(context_.counters.mismatches);
            payloadAt_ += take;
            payloadLeft_ -= take;
            bytes += take;
            length -= take;
            if (payloadLeft_ == 0) CompleteMessage();
        }
    }
}

// Called with headerNeed_ bytes held: false when more header bytes are needed
// (a longer WebSocket header); a header that announces anything but the echo
// of the message sent fails the connection.
bool ClientConnection::HeaderComplete() {
    const size_t size = context_.messages.Size();
    if (IsWebSocket(context_)) {
        const size_t need = FrameHeaderLength(header_[1]);
        // A payload of 300 bytes uses a 4-byte header: the need rises from 2 to 4 while the two
        // bytes held are kept, so Consume fetches two more and calls again.
        if (need > headerNeed_) {
            headerNeed_ = need;
            return false;
        }
        const FrameHeader frame = ReadFrameHeader(header_);
        // Header state is reset before the checks, ready for the next frame.
        headerNeed_ = 2;
        headerHave_ = 0;
        if (!frame.fin || frame.opcode != 1 || frame.masked || frame.length != size) {
            Fail(context_.counters.mismatches);
            return false;
        }
        return true;
    }
    headerHave_ = 0;
    // A field with a non-digit reads as -1 and so cannot equal the size.
    if (ReadLengthField(reinterpret_cast<const char*>(header_), headerNeed_) != static_cast<int64_t>(size)) {
        Fail(context_.counters.mismatches);
        return false;
    }
    return true;
}

void ClientConnection::CompleteMessage() {
    if (context_.control.measuring.load(std::memory_order_relaxed)) {
        const uint64_t window = static_cast<uint64_t>(context_.options.inFlight);
        // Has to run before received_ goes up, since the old value names the slot of the message
        // just completed. The latency runs from just before the send call to the check of the last
        // byte.
        context_.counters.latenciesNs.push_back(NowNs() - sentAtNs_[received_ % window]);
    }
    ++received_;
    // Counts echoes outside the measured period too, unlike the latencies.
    context_.counters.completed.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace nerlo::bench
