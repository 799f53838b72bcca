// Asynchronous IPv4 stream socket with Windows-style notifications, delivered by
// the loop of the thread that created (or attached) it, one at a time:
//   OnAccept(code)  a connection waits on a listening socket (code != 0: socket error)
//   OnReceive(code) data waits; repeated while unread data remains (level-triggered)
//   OnClose(code)   the peer closed (0) or the connection broke (errno value);
//                   always after every unread byte was offered through OnReceive.
// Nothing is delivered after Close() or destruction. Error codes are errno values.
#pragma once

#include <sys/types.h>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct sockaddr_in;

namespace nerlo {

inline constexpr int kWouldBlock = EWOULDBLOCK;

// The raw calls behind every socket, replaceable by tests to inject faults.
struct SocketCalls {
    ssize_t (*recv)(int fd, void* buffer, size_t length);
    // flags: MSG_MORE when the bytes are held back (SendPush).
    ssize_t (*send)(int fd, const void* data, size_t length, int flags);
    int (*accept)(int fd, sockaddr_in* peer);
    // poll(2) for POLLOUT; nullptr stands for the real one.
    int (*waitWritable)(int fd, int timeoutMs);
};
// Installs calls for every socket of this module; nullptr restores the real ones.
void SetSocketCallsForTesting(const SocketCalls* calls);
const SocketCalls& RealSocketCalls();

enum class SendPush {
    Now,
    // The caller sends the rest of the message right after: held back to go out
    // with it in one segment.
    WithNextPart,
    // More replies to this peer are likely in this pump (its other messages
    // wait for the host): a small reply is held back until the last of them, or
    // the pump's end. Outside a dispatching pump the bytes go out now.
    WithLaterReplies,
};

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
    // Bytes written, -1 on error. Never raises SIGPIPE. push says when the bytes
    // go out; bytes held back go out with the next bytes sent now, or at the
    // latest when the pump that sent them has delivered its posts.
    int Send(const void* data, int length, SendPush push = SendPush::Now);
    // Waits up to timeoutMs for room in the send buffer; true once there is room
    // (or the connection failed, which the next Send reports).
    bool WaitWritable(int timeoutMs);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

    bool GetPeerName(std::u16string& address, uint32_t& port) const;
    bool GetSockName(std::u16string& address, uint32_t& port) const;

    // The code of the last failing socket call on this thread, saved at the call.
    static int LastError();

    virtual void OnAccept(int errorCode);
    virtual void OnReceive(int errorCode);
    virtual void OnClose(int errorCode);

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
    // Sends what WithLaterReplies held back, unless a later send took it along.
    void PushHeldBack();

    int fd_ = -1;
    uint64_t watch_ = 0;
    bool listening_ = false;
    bool endOfStream_ = false;  // recv returned 0; OnClose(0) follows the unread data
    int brokenError_ = 0;       // a recv failed with this code; OnClose(code) follows
    bool heldBack_ = false;     // the last send held its bytes back until the pump's end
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
    // Cleared by the destructor so a handler that deletes its socket is noticed.
    std::shared_ptr<bool> alive_;
};

}  // namespace nerlo
