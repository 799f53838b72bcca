#include "platform/support/async_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cassert>
#include <cstring>
#include <vector>

#include "platform/runtime/npx.h"
#include "platform/text/utf.h"

namespace nerlo {
namespace {

constexpr size_t kReadAheadSize = 16 * 1024;
constexpr uint32_t kAcceptPauseMs = 100;
// A written queue prefix of this size is dropped once it is half the buffer;
// a drained queue buffer above the kept size is released.
constexpr size_t kQueueCompactAt = 64 * 1024;
constexpr size_t kQueueBufferKept = 1024 * 1024;

thread_local int t_lastError = 0;

ssize_t RealRecv(int fd, void* buffer, size_t length) {
    return recv(fd, buffer, length, 0);
}
ssize_t RealSend(int fd, const iovec* parts, int count) {
    msghdr message{};
    message.msg_iov = const_cast<iovec*>(parts);
    message.msg_iovlen = static_cast<size_t>(count);
    return sendmsg(fd, &message, MSG_NOSIGNAL);
}
int RealAccept(int fd, sockaddr_in* peer) {
    socklen_t length = sizeof *peer;
    return accept4(fd, reinterpret_cast<sockaddr*>(peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
}
int RealWaitWritable(int fd, int timeoutMs) {
    pollfd entry{fd, POLLOUT, 0};
    return poll(&entry, 1, timeoutMs);
}

const SocketCalls kRealCalls{RealRecv, RealSend, RealAccept, RealWaitWritable};
const SocketCalls* g_calls = &kRealCalls;

// Read-ahead blocks are lent to a socket only while it holds unread bytes and
// come back to the thread's spares when it has none, so an idle or closed
// socket keeps no block and a busy loop allocates none per notification. A
// frame's header and body are read in notifications of their own, so every
// connection in the middle of a frame holds a block between pumps: the spares
// cover a pump over 64 such connections (1 MiB at most, kept by the thread).
constexpr size_t kSpareBlocksKept = 64;

struct SpareBlocks {
    std::vector<std::unique_ptr<char[]>> blocks;
    ~SpareBlocks();
};
thread_local bool t_spareBlocksEnded = false;  // sockets may be torn down after the thread's spares
thread_local SpareBlocks t_spareBlocks;
SpareBlocks::~SpareBlocks() {
    t_spareBlocksEnded = true;
}

std::unique_ptr<char[]> TakeReadAheadBlock() {
    if (!t_spareBlocksEnded && !t_spareBlocks.blocks.empty()) {
        std::unique_ptr<char[]> block = std::move(t_spareBlocks.blocks.back());
        t_spareBlocks.blocks.pop_back();
        return block;
    }
    return std::make_unique_for_overwrite<char[]>(kReadAheadSize);
}

void GiveBackReadAheadBlock(std::unique_ptr<char[]> block) {
    if (t_spareBlocksEnded || t_spareBlocks.blocks.size() >= kSpareBlocksKept) return;
    t_spareBlocks.blocks.push_back(std::move(block));
}

bool Fail() {
    t_lastError = errno;
    return false;
}

bool IsWouldBlock(int code) {
    return code == EWOULDBLOCK || code == EAGAIN || code == EINTR;
}

// Out of descriptors or memory: the connection stays queued, so accepting again
// at once would fail again and spin the loop.
bool IsResourceShortage(int code) {
    return code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM;
}

bool NameOf(int fd, bool peer, std::u16string& address, uint32_t& port) {
    sockaddr_in name{};
    socklen_t length = sizeof name;
    int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&name), &length)
                  : getsockname(fd, reinterpret_cast<sockaddr*>(&name), &length);
    if (rc != 0) return Fail();
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &name.sin_addr, text, sizeof text);
    address = AsciiToUtf16(text);
    port = ntohs(name.sin_port);
    return true;
}

}  // namespace

void SetSocketCallsForTesting(const SocketCalls* calls) {
    g_calls = calls ? calls : &kRealCalls;
}
const SocketCalls& RealSocketCalls() {
    return kRealCalls;
}

AsyncSocket::AsyncSocket() : alive_(std::make_shared<bool>(true)) {}

AsyncSocket::~AsyncSocket() {
    *alive_ = false;
    Close();
}

bool AsyncSocket::Create() {
    Close();
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    return fd_ >= 0 || Fail();
}

bool AsyncSocket::Attach() {
    if (fd_ < 0) {
        t_lastError = EBADF;
        return false;
    }
    if (watch_ != 0) return true;
    watch_ = npx_WatchFd(fd_, &AsyncSocket::Dispatch, this);
    return watch_ != 0 || Fail();
}

bool AsyncSocket::SetReuseAddress() {
    int on = 1;
    return setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 || Fail();
}

bool AsyncSocket::Bind(uint32_t port) {
    if (port > 0xFFFF) {  // not a TCP port: refused rather than cut to 16 bits
        t_lastError = EINVAL;
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = npx_GetBindAddress();  // every local address unless the host chose one
    address.sin_port = htons(static_cast<uint16_t>(port));
    return bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 || Fail();
}

bool AsyncSocket::Listen(int backlog) {
    if (listen(fd_, backlog) != 0) return Fail();
    listening_ = true;
    return true;
}

bool AsyncSocket::Accept(AsyncSocket& session) {
    sockaddr_in peer{};
    int fd = g_calls->accept(fd_, &peer);
    if (fd < 0) {
        int code = errno;
        t_lastError = code;
        if (IsResourceShortage(code) && watch_ != 0) npx_PauseWatch(watch_, kAcceptPauseMs);
        return false;
    }
    // Sessions write whole messages (a length field and its data at most): each
    // goes out at once instead of waiting for the peer's delayed ACK.
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    session.Close();
    session.fd_ = fd;
    session.sendsQueued_ = npx_GetSendMode() == NP_SEND_QUEUED;
    if (!session.Attach()) {
        session.Close();
        return false;
    }
    return true;
}

int AsyncSocket::Receive(void* buffer, int length) {
    if (receivedThere_ > 0) {
        // The notification read straight into the caller's buffer, as announced.
        assert(buffer == expectedAt_ && length >= receivedThere_);
        const int n = receivedThere_;
        receivedThere_ = 0;
        expectedAt_ = nullptr;
        return n;
    }
    expectedAt_ = nullptr;
    assert(watch_ == 0 || npx_WatchOnThisThread(watch_));
    if (length <= 0) return 0;
    auto wanted = static_cast<size_t>(length);
    if (readEnd_ == readStart_) {
        if (fd_ < 0) {
            t_lastError = ENOTCONN;
            return -1;
        }
        if (endOfStream_) return 0;
        if (brokenError_ != 0) {
            t_lastError = brokenError_;
            return -1;
        }
        if (drainedInThisNotification_) {
            t_lastError = kWouldBlock;
            return -1;
        }
        if (wanted >= kReadAheadSize) {  // large reads go straight to the caller
            ssize_t n = g_calls->recv(fd_, buffer, wanted);
            NoteShortRead(n, wanted);
            if (n > 0) return static_cast<int>(n);
            if (n == 0) {
                endOfStream_ = true;
                return 0;
            }
            t_lastError = errno;
            if (!IsWouldBlock(errno)) brokenError_ = errno;
            if (IsWouldBlock(errno)) t_lastError = kWouldBlock;
            return -1;
        }
        if (!FillReadAhead()) return endOfStream_ ? 0 : -1;
    }
    size_t n = std::min(wanted, readEnd_ - readStart_);
    std::memcpy(buffer, readAhead_.get() + readStart_, n);
    readStart_ += n;
    if (readStart_ == readEnd_) ReleaseReadAhead();
    return static_cast<int>(n);
}

void AsyncSocket::ExpectNextReceive(void* buffer, int length) {
    if (length < static_cast<int>(kReadAheadSize)) return;
    expectedAt_ = static_cast<char*>(buffer);
    expectedLength_ = length;
}

bool AsyncSocket::ReceiveIntoExpected() {
    ssize_t n = g_calls->recv(fd_, expectedAt_, static_cast<size_t>(expectedLength_));
    const int code = errno;
    NoteShortRead(n, static_cast<size_t>(expectedLength_));
    if (n > 0) {
        receivedThere_ = static_cast<int>(n);
        return true;
    }
    expectedAt_ = nullptr;
    NoteEmptyRecv(n, code);
    return false;
}

void AsyncSocket::NoteEmptyRecv(ssize_t n, int code) {
    if (n == 0) {
        endOfStream_ = true;
    } else if (IsWouldBlock(code)) {
        t_lastError = kWouldBlock;
    } else {
        t_lastError = code;
        brokenError_ = code;
    }
}

void AsyncSocket::ReleaseReadAhead() {
    readStart_ = readEnd_ = 0;
    if (readAhead_) GiveBackReadAheadBlock(std::move(readAhead_));
}

void AsyncSocket::NoteShortRead(ssize_t got, size_t asked) {
    // The kernel had no more: until this notification ends, a further read would
    // only fail with "would block". Data arriving meanwhile is told by the next
    // poll, as it would be had it come a moment later.
    if (insideNotification_ && got > 0 && static_cast<size_t>(got) < asked) drainedInThisNotification_ = true;
}

bool AsyncSocket::FillReadAhead() {
    if (!readAhead_) readAhead_ = TakeReadAheadBlock();
    readStart_ = readEnd_ = 0;
    ssize_t n = g_calls->recv(fd_, readAhead_.get(), kReadAheadSize);
    const int code = errno;
    NoteShortRead(n, kReadAheadSize);
    if (n > 0) {
        readEnd_ = static_cast<size_t>(n);
        return true;
    }
    ReleaseReadAhead();
    NoteEmptyRecv(n, code);
    return false;
}

int AsyncSocket::Send(std::span<const iovec> parts) {
    assert(watch_ == 0 || npx_WatchOnThisThread(watch_));
    if (fd_ < 0) {
        t_lastError = ENOTCONN;
        return -1;
    }
    size_t total = 0;
    for (const iovec& part : parts) total += part.iov_len;
    if (total == 0) return 0;
    ssize_t n = g_calls->send(fd_, parts.data(), static_cast<int>(parts.size()));
    if (n < 0) {
        t_lastError = IsWouldBlock(errno) ? kWouldBlock : errno;
        return -1;
    }
    return static_cast<int>(n);
}

int AsyncSocket::Send(const void* data, int length) {
    if (length <= 0) return Send(std::span<const iovec>{});
    const iovec part{const_cast<void*>(data), static_cast<size_t>(length)};
    return Send({&part, 1});
}

bool AsyncSocket::QueueSend(std::span<const iovec> parts, int32_t stallTimeoutMs) {
    size_t total = 0;
    for (const iovec& part : parts) total += part.iov_len;
    const size_t queued = QueuedBytes();
    if (total > npx_GetSendQueueLimit() || queued > npx_GetSendQueueLimit() - total) return false;
    stallTimeoutMs_ = stallTimeoutMs;
    if (queued == 0) {
        ResetQueue();
        queueProgressTick_ = npx_GetTickCount();
    }
    for (const iovec& part : parts) {
        const auto* bytes = static_cast<const uint8_t*>(part.iov_base);
        queue_.insert(queue_.end(), bytes, bytes + part.iov_len);
    }
    // A queue that waits for room is written when the socket is writable; else
    // when this round of the pump has delivered its posts, or now outside a pump.
    if (queued == 0 && fd_ >= 0 && npx_FlushAfterDispatch(watch_) == 0) WriteQueue();
    return true;
}

void AsyncSocket::WriteQueue() {
    while (fd_ >= 0 && QueuedBytes() > 0) {
        const iovec part{queue_.data() + queueStart_, QueuedBytes()};
        const ssize_t n = g_calls->send(fd_, &part, 1);
        if (n < 0 && IsWouldBlock(errno)) break;
        if (n <= 0) {
            // The connection failed: the receive side reports its close.
            ResetQueue();
            break;
        }
        queueStart_ += static_cast<size_t>(n);
        queueSent_ += static_cast<int32_t>(n);
        queueProgressTick_ = npx_GetTickCount();
    }
    if (QueuedBytes() == 0) {
        ResetQueue();
        if (watch_ != 0) {
            npx_SetWriteInterest(watch_, 0);
            npx_ClearDeadline(watch_);
        }
        return;
    }
    if (queueStart_ >= kQueueCompactAt && queueStart_ >= queue_.size() / 2) {
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(queueStart_));
        queueStart_ = 0;
    }
    if (watch_ != 0) {
        npx_SetWriteInterest(watch_, 1);
        npx_SetDeadline(watch_, queueProgressTick_ + static_cast<uint32_t>(stallTimeoutMs_) + 1);
    }
}

void AsyncSocket::DiscardQueue() {
    ResetQueue();
    if (watch_ != 0) {
        npx_SetWriteInterest(watch_, 0);
        npx_ClearDeadline(watch_);
    }
}

void AsyncSocket::ResetQueue() {
    if (queue_.capacity() > kQueueBufferKept) {
        std::vector<uint8_t>().swap(queue_);
    } else {
        queue_.clear();
    }
    queueStart_ = 0;
    queueSent_ = 0;
}

void AsyncSocket::CheckStall() {
    if (QueuedBytes() == 0 || fd_ < 0) return;
    const auto stalled = static_cast<int32_t>(npx_GetTickCount() - queueProgressTick_);
    if (stalled > stallTimeoutMs_) {
        OnSendStalled(queueSent_);
        return;
    }
    npx_SetDeadline(watch_, queueProgressTick_ + static_cast<uint32_t>(stallTimeoutMs_) + 1);
}

bool AsyncSocket::FlushQueue(int32_t timeoutMs) {
    const uint32_t start = npx_GetTickCount();
    for (;;) {
        WriteQueue();
        if (QueuedBytes() == 0 || fd_ < 0) return true;
        const int32_t left = timeoutMs - static_cast<int32_t>(npx_GetTickCount() - start);
        if (left < 0) return false;
        WaitWritable(left + 1);
    }
}

bool AsyncSocket::WaitWritable(int timeoutMs) {
    if (fd_ < 0) return false;
    auto wait = g_calls->waitWritable ? g_calls->waitWritable : RealWaitWritable;
    return wait(fd_, std::max(timeoutMs, 0)) > 0;
}

void AsyncSocket::Close() {
    Unwatch();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    listening_ = false;
    endOfStream_ = false;
    brokenError_ = 0;
    ResetQueue();
    expectedAt_ = nullptr;
    receivedThere_ = 0;
    EndNotification();
    ReleaseReadAhead();
}

void AsyncSocket::Unwatch() {
    if (watch_ != 0) npx_UnwatchFd(watch_);
    watch_ = 0;
}

bool AsyncSocket::GetPeerName(std::u16string& address, uint32_t& port) const {
    return NameOf(fd_, true, address, port);
}

bool AsyncSocket::GetSockName(std::u16string& address, uint32_t& port) const {
    return NameOf(fd_, false, address, port);
}

int AsyncSocket::LastError() {
    return t_lastError;
}

void AsyncSocket::OnAccept(int) {}
void AsyncSocket::OnReceive(int) {}
void AsyncSocket::OnClose(int) {}
void AsyncSocket::OnSendStalled(int32_t) {}

void AsyncSocket::Dispatch(void* context, uint32_t events) {
    static_cast<AsyncSocket*>(context)->HandleEvents(events);
}

void AsyncSocket::HandleListenerEvents(uint32_t events) {
    if (events & NPX_ERROR) {
        int code = 0;
        socklen_t length = sizeof code;
        getsockopt(fd_, SOL_SOCKET, SO_ERROR, &code, &length);
        if (code != 0) {
            OnAccept(code);
            return;
        }
    }
    std::shared_ptr<bool> alive = alive_;
    OnAccept(0);
    // More connections waiting (a burst): the next one is offered within this
    // pump's pending rounds rather than one per poll of the loop.
    if (*alive && listening_ && fd_ >= 0) {
        pollfd entry{fd_, POLLIN, 0};
        if (poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN)) npx_SetPending(watch_);
    }
}

void AsyncSocket::HandleEvents(uint32_t events) {
    if (fd_ < 0) return;
    if (events & (NPX_FLUSH | NPX_WRITABLE)) WriteQueue();
    if (events & NPX_DEADLINE) {
        std::shared_ptr<bool> alive = alive_;
        CheckStall();
        if (!*alive || fd_ < 0) return;
    }
    if ((events & (NPX_READABLE | NPX_ERROR | NPX_HANGUP | NPX_PENDING)) == 0) return;
    if (listening_) {
        HandleListenerEvents(events);
        return;
    }
    std::shared_ptr<bool> alive = alive_;
    insideNotification_ = true;
    bool unread = readEnd_ > readStart_ || receivedThere_ > 0;
    if (!unread && !endOfStream_ && brokenError_ == 0) {
        unread = expectedAt_ ? ReceiveIntoExpected() : FillReadAhead();
        if (!unread && !endOfStream_ && brokenError_ == 0) {
            EndNotification();
            return;  // nothing yet
        }
    }
    if (unread) {
        OnReceive(0);
        if (!*alive) return;
        EndNotification();
        if (fd_ < 0) return;
        // Level-triggered: what is left unread, or the close behind it, comes next pump.
        if (readEnd_ > readStart_ || receivedThere_ > 0 || endOfStream_ || brokenError_ != 0) npx_SetPending(watch_);
        return;
    }
    EndNotification();
    int code = brokenError_;
    Unwatch();  // the close is told once
    OnClose(code);
}

}  // namespace nerlo
