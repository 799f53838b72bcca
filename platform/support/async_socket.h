// Asynchronous IPv4 stream socket with Windows-style notifications, delivered by
// the loop of the thread that created (or attached) it, one at a time:
//   OnAccept(code)  a connection waits on a listening socket (code != 0: socket error)
//   OnReceive(code) data waits; repeated while unread data remains (level-triggered)
//   OnClose(code)   the peer closed (0) or the connection broke (errno value);
//                   always after every unread byte was offered through OnReceive.
//   OnSendStalled(n) queued sends only: the outgoing queue made no progress for
//                   its stall time-out (n bytes of it were written meanwhile).
// Nothing is delivered after Close() or destruction. Error codes are errno values.
//
// A connection accepted while the thread's send mode is NP_SEND_QUEUED sends
// through an outgoing queue (QueueSend): bytes are appended and written once
// the pump's round has delivered its posts (at once outside a pump), then
// whenever the socket is writable; nothing waits. Otherwise Send writes what
// the kernel takes and the caller waits for room (WaitWritable).
#pragma once

#include <sys/types.h>
#include <sys/uio.h>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct sockaddr_in;

namespace nerlo {

inline constexpr int kWouldBlock = EWOULDBLOCK;

// One part of a write: the libraries name the bytes of a send through it,
// without the system header.
using SendPart = iovec;

// The raw calls behind every socket, replaceable by tests to inject faults.
struct SocketCalls {
    ssize_t (*recv)(int fd, void* buffer, size_t length);
    // One write of every part (sendmsg(2)).
    ssize_t (*send)(int fd, const iovec* parts, int count);
    int (*accept)(int fd, sockaddr_in* peer);
    // poll(2) for POLLOUT; nullptr stands for the real one.
    int (*waitWritable)(int fd, int timeoutMs);
};
// Installs calls for every socket of this module; nullptr restores the real ones.
void SetSocketCallsForTesting(const SocketCalls* calls);
const SocketCalls& RealSocketCalls();

class AsyncSocket {
  public:
    AsyncSocket();
    virtual ~AsyncSocket();
    AsyncSocket(const AsyncSocket&) = delete;
    AsyncSocket& operator=(const AsyncSocket&) = delete;

    // Each returns false on failure with the code in LastError().
    bool Create();             // non-blocking IPv4 stream socket
    bool Attach();             // notifications on the calling thread's loop
    bool SetReuseAddress();    // SO_REUSEADDR = 1
    bool Bind(uint32_t port);  // all local addresses; a port above 65535 fails (EINVAL)
    bool Listen(int backlog);
    // The largest backlog: the kernel caps it to the system's maximum (net.core.somaxconn).
    static constexpr int kMaxListenBacklog = 0x7FFFFFFF;
    bool Accept(AsyncSocket& session);  // session gets the connection, attached

    // Bytes read, 0 at the end of the stream (or when length is 0), -1 on error
    // (LastError() == kWouldBlock when nothing is waiting).
    int Receive(void* buffer, int length);
    // The caller's next Receive will be for length bytes at buffer. When that is
    // at least a read-ahead block and the next notification finds nothing read
    // ahead, it reads them straight into buffer (up to length, as asked) instead
    // of a block's worth into the read-ahead. Any Receive ends the expectation.
    void ExpectNextReceive(void* buffer, int length);
    // Bytes written by one write of every part in order (fewer when the send
    // buffer filled), -1 on error. Never raises SIGPIPE.
    int Send(std::span<const SendPart> parts);
    int Send(const void* data, int length);
    // Waits up to timeoutMs for room in the send buffer; true once there is room
    // (or the connection failed, which the next Send reports).
    bool WaitWritable(int timeoutMs);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

    // True when the connection sends through its outgoing queue.
    bool SendsQueued() const { return sendsQueued_; }
    // Appends the parts to the outgoing queue; false (nothing queued) when that
    // would pass the thread's queue limit. stallTimeoutMs: how long the queue
    // may go without progress before OnSendStalled.
    bool QueueSend(std::span<const SendPart> parts, int32_t stallTimeoutMs);
    size_t QueuedBytes() const { return queue_.size() - queueStart_; }
    // Writes the queue, waiting for room up to timeoutMs; false when bytes are
    // still queued after it (a failed connection drops them and counts as done).
    bool FlushQueue(int32_t timeoutMs);
    // Bytes of the queue written since it was last empty.
    int32_t QueueSentSinceEmpty() const { return queueSent_; }
    // Drops what is queued (the peer stalled: it will not get it).
    void DiscardQueue();

    bool GetPeerName(std::u16string& address, uint32_t& port) const;
    bool GetSockName(std::u16string& address, uint32_t& port) const;

    // The code of the last failing socket call on this thread, saved at the call.
    static int LastError();

    virtual void OnAccept(int errorCode);
    virtual void OnReceive(int errorCode);
    virtual void OnClose(int errorCode);
    virtual void OnSendStalled(int32_t sentBytes);

  private:
    static void Dispatch(void* context, uint32_t events);
    void HandleEvents(uint32_t events);
    void HandleListenerEvents(uint32_t events);
    bool FillReadAhead();
    bool ReceiveIntoExpected();
    // A recv that brought nothing (n of 0 or -1, errno code): the end of the
    // stream, "would block", or an error kept for the close that follows.
    void NoteEmptyRecv(ssize_t n, int code);
    void NoteShortRead(ssize_t got, size_t asked);
    void EndNotification() { insideNotification_ = drainedInThisNotification_ = false; }
    void ReleaseReadAhead();
    void Unwatch();
    // Writes what the kernel takes of the queue; the rest waits for write
    // readiness and the stall deadline.
    void WriteQueue();
    void ResetQueue();
    void CheckStall();

    int fd_ = -1;
    uint64_t watch_ = 0;
    bool listening_ = false;
    bool endOfStream_ = false;  // recv returned 0; OnClose(0) follows the unread data
    int brokenError_ = 0;       // a recv failed with this code; OnClose(code) follows
    bool insideNotification_ = false;
    bool drainedInThisNotification_ = false;  // a recv of this notification came back short
    // Read-ahead: one recv(2) serves many small Receive calls. The block is held
    // only while unread bytes wait in it.
    std::unique_ptr<char[]> readAhead_;
    size_t readStart_ = 0;
    size_t readEnd_ = 0;
    // Where the next Receive goes, and what a notification already read there.
    char* expectedAt_ = nullptr;
    int expectedLength_ = 0;
    int receivedThere_ = 0;
    // The outgoing queue: bytes from queueStart_ on are still to be written.
    bool sendsQueued_ = false;
    std::vector<uint8_t> queue_;
    size_t queueStart_ = 0;
    int32_t queueSent_ = 0;
    uint32_t queueProgressTick_ = 0;  // when the queue last became non-empty or moved
    int32_t stallTimeoutMs_ = 0;
    // Cleared by the destructor so a handler that deletes its socket is noticed.
    std::shared_ptr<bool> alive_;
};

}  // namespace nerlo
