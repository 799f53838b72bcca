// CNTcpCltSocket: the common part of one accepted client session. The listening
// socket (CNTcpSvrSocket) creates sessions through the library's session factory,
// fills in their identity at accept and keeps them in its registry; the protocol
// form (WebSocket handshake and frames, or length-prefixed messages) derives from
// this class and fills in the protocol hooks:
//
//   class CWebSockCltSocket : public CNTcpCltSocket {
//   public:
//       explicit CWebSockCltSocket(CNTcpSvrSocket& listener) : CNTcpCltSocket(listener.Log()) {}
//       void OnReceive(int nErrorCode) override;        // read with Receive(), hand complete
//                                                      // messages to m_pSvr->HandleRecvDataEvent(...)
//       int32_t SendData(const char16_t* pSendData) override;  // one message to the peer
//   protected:
//       void ReleaseProtocolBuffers() override;        // called by every CloseSession
//   };
//
// Closing is common: CloseSession(flag) closes the socket once, stamps
// m_dwClosedTick, clears m_nConnectFlag, fires the closed event as the profile's
// flag rule says, then always calls ReleaseProtocolBuffers(). OnClose is common
// too (log line, CloseSession(1), and the socket-error event where the library
// posts those). A session is never deleted by its own handlers: the registry
// deletes it (sweep, stop, teardown) after CloseSession(0).
//
// Session keys come from a process-wide 64-bit counter starting at 1 and are
// never reused, so a key the host kept after its session was deleted finds nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/support/async_socket.h"
#include "server_core/session_log.h"
#include "server_core/unfetched_messages.h"

namespace nerlo {

class CMyLog;
class SessionOwner;

class CNTcpCltSocket : public AsyncSocket {
  public:
    explicit CNTcpCltSocket(CMyLog& log);
    ~CNTcpCltSocket() override;

    uint64_t SocketKey() const { return socketKey_; }
    const std::u16string& RemoteIpAddr() const { return m_strRemoteIpAddr; }
    uint32_t RemotePortNo() const { return m_nRemotePortNo; }
    const std::u16string& LocalIpAddr() const { return m_strLocalIpAddr; }
    uint32_t LocalPortNo() const { return m_nLocalPortNo; }
    // This session's received messages that wait in the store for the host.
    UnfetchedMessages& Unfetched() { return unfetched_; }
    // 1 from accept until CloseSession, then 0.
    int32_t ConnectFlag() const { return m_nConnectFlag; }
    uint32_t ClosedTick() const { return m_dwClosedTick; }
    CMyLog& Log() const { return *m_pLog; }

    // Closes the socket if open (INFO "CloseSession> (%s:%d) Close Socket."), then
    // fires the closed event when nFireEventFlag asks for it, then releases the
    // protocol buffers. Always 0. The session stays registered. With queued
    // sends, what is queued is written first, waiting for room up to the send
    // time-out (its two lines when bytes are left).
    int32_t CloseSession(int16_t nFireEventFlag);

    // The peer closed or the connection broke.
    void OnClose(int nErrorCode) override;
    // The outgoing queue made no progress for the send time-out: the time-out's
    // lines, then the session closes with the closed event; the rest is dropped.
    void OnSendStalled(int32_t nSentLength) override;

    // Sends one text message in the protocol's form; the result codes are the protocol's.
    virtual int32_t SendData(const char16_t* pSendData) = 0;

    // Called by the listening socket once the accept succeeded: owner, connect
    // flag 1, remote and local address and port.
    void BindAcceptedConnection(SessionOwner& svr);

    // The registry's count of open sessions: this session is in it while open
    // (counted now if it is), and its close takes it out. nullptr: not counted.
    void CountWhileOpen(std::atomic<int32_t>* openCount);

    // When the peer has sent part of a handshake, frame or message and then
    // nothing for more than timeoutMs up to now, logs it and closes the session
    // the protocol's way, with the closed event; true when it did.
    bool CloseIfStalled(uint32_t now, uint32_t timeoutMs);

  protected:
    // Ends the session as a send time-out does once its lines are written: the
    // queue is dropped (the peer stalled) and the session closes with the closed event.
    void CloseAfterSendTimeout();
    // Protocol buffers and positions to drop; run by every CloseSession, open or not.
    virtual void ReleaseProtocolBuffers() {}
    // True while the peer has sent part of a unit (handshake, frame, message)
    // and the rest is awaited; a session between whole messages is never stalled.
    virtual bool InsideMessage() const { return false; }
    // The close of a stalled session; CloseSession(1) unless the protocol says more.
    virtual void CloseStalled() { CloseSession(1); }
    // Every receive that brought bytes calls this: the stall clock starts again.
    void NoteBytesArrived();

    // The owning control object; set at accept.
    SessionOwner* m_pSvr = nullptr;
    CMyLog* const m_pLog;
    std::u16string m_strRemoteIpAddr;
    uint32_t m_nRemotePortNo = 0;
    std::u16string m_strLocalIpAddr;
    uint32_t m_nLocalPortNo = 0;
    int32_t m_nConnectFlag = 0;
    uint32_t m_dwClosedTick = 0;
    // The session's "(%s:%d)" lines, filled from m_strRemoteIpAddr and m_nRemotePortNo.
    const SessionLog sessionLog_;

  private:
    UnfetchedMessages unfetched_;
    const uint64_t socketKey_;
    std::atomic<int32_t>* openCount_ = nullptr;
    uint32_t lastArrivalTick_ = 0;  // tick of the last bytes received (or of the accept)
};

}  // namespace nerlo
