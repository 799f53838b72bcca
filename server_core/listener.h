// CNTcpSvrSocket: the listening socket of one server instance and its registry
// of sessions, in acceptance order. The control object creates it at Init with
// the library's session factory; every accepted connection becomes a session
// made by that factory:
//
//   std::unique_ptr<CNTcpCltSocket> MakeSession(CNTcpSvrSocket& listener) {
//       return std::make_unique<CTcpCltSocket>(listener);   // reads listener.LengthFieldLength() etc.
//   }
//
//   svr.ServerSocket()->GetTcpCltSocket(u"127.0.0.1", 50123);   // open session preferred
//   svr.ServerSocket()->GetTcpCltSocketByKey(nSocketKey);
//
// Lookups return a session or nullptr (with the ERROR line); the lock guards the
// list, not the session's life, so callers use the session on the notification
// thread. Sessions are deleted only by the accept sweep (one closed more than
// 5000 ms ago per accept), by StopServerSocket with nCloseSessionFlag 1 and by
// the destructor; each deletion runs CloseSession(0) first.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "nerlo/server_results.h"
#include "platform/support/async_socket.h"
#include "platform/support/interval_timer.h"
#include "server_core/base_session.h"
#include "server_core/session_index.h"
#include "server_core/session_owner.h"

namespace nerlo {

class CMyLog;
class CNTcpSvrSocket;
struct ServerProfile;

// Makes the protocol form of a session for one accept; nullptr when it cannot.
using SessionFactory = std::function<std::unique_ptr<CNTcpCltSocket>(CNTcpSvrSocket& listener)>;

// Closed sessions are swept once more than this many milliseconds have passed.
inline constexpr uint32_t kClosedSessionSweepMs = 5000;

// True when a session closed at closedTick may be swept at tick now
// (difference taken unsigned, so it holds across a wrap of the counter).
inline bool IsSweepDue(uint32_t now, uint32_t closedTick) {
    return static_cast<uint32_t>(now - closedTick) > kClosedSessionSweepMs;
}

// How often a listener with a stall time-out looks for stalled sessions: a
// quarter of the time-out, between 10 ms and a second, so a stalled session is
// closed within a second (or a quarter) after its time-out.
inline uint32_t StallCheckPeriodMs(uint32_t stallTimeoutMs) {
    return std::clamp<uint32_t>(stallTimeoutMs / 4, 10, 1000);
}

class CNTcpSvrSocket : public AsyncSocket {
  public:
    CNTcpSvrSocket(SessionOwner& svr, CMyLog& log, SessionFactory factory);
    // Closes the listener and closes (without events) and deletes every session.
    ~CNTcpSvrSocket() override;

    // NERLO_DONE listening, NERLO_START_NO_PORT, NERLO_START_NO_SOCKET or
    // NERLO_START_LISTEN_FAILED (nerlo/server_results.h).
    // nBindPortNo 0 keeps the configured port. A listener bound to another port
    // than the one asked for is closed and a new socket made for the new port.
    int32_t StartServerSocket(int32_t nBindPortNo);
    // Closes the listener; with nCloseSessionFlag 1 also closes every session
    // with CloseSession(nFireEventFlag) and deletes it. Always 0.
    int32_t StopServerSocket(int16_t nCloseSessionFlag, int16_t nFireEventFlag);

    void OnAccept(int nErrorCode) override;

    // The open session with this remote address and port, else the first match
    // in acceptance order (a closed one still registered), else nullptr.
    CNTcpCltSocket* GetTcpCltSocket(const char16_t* pRemoteIpAddr, int32_t nRemotePortNo);
    // The session with this key, open or closed, else nullptr.
    CNTcpCltSocket* GetTcpCltSocketByKey(uint64_t nSocketKey);
    // Registered sessions whose socket is open.
    int32_t CountOpenSessions();
    // Registered sessions, open or closed (diagnostics and tests).
    int32_t CountRegisteredSessions();

    int32_t BindPortNo() const { return m_nBindPortNo; }
    void SetBindPortNo(int32_t nBindPortNo) { m_nBindPortNo = nBindPortNo; }
    // Framing settings of the TCP library, copied into every session it makes.
    int32_t LengthFieldLength() const { return m_nLengthFieldLength; }
    int32_t LenIncFlag() const { return m_nLenIncFlag; }
    void SetFraming(int32_t nLengthFieldLength, int32_t nLenIncFlag) {
        m_nLengthFieldLength = nLengthFieldLength;
        m_nLenIncFlag = nLenIncFlag;
    }

    // The session limits the host set for this thread (np_SetMaxMessageSize,
    // np_SetStallTimeout), taken at each start; 0: none.
    uint32_t MaxMessageSize() const { return maxMessageSize_; }
    uint32_t StallTimeoutMs() const { return stallTimeoutMs_; }
    // Closes every open session stalled inside a message for the stall time-out.
    void CloseStalledSessions();

    CMyLog& Log() const { return *m_pLog; }

  private:
    class StallCheck final : public IntervalTimer {
      public:
        explicit StallCheck(CNTcpSvrSocket& listener) : listener_(listener) {}

      private:
        void OnTimer() override { listener_.CloseStalledSessions(); }
        CNTcpSvrSocket& listener_;
    };
    // Takes the host's session limits and runs the stall check while there is a time-out.
    void TakeSessionLimits();

    const ServerProfile& Profile() const;
    // The socket's local port (kept from an earlier start), 0 when it has none.
    uint32_t BoundPortNo() const;
    // Deletes the first session closed more than 5000 ms ago, if any.
    void ClearClosedSocket();
    // Closes every session with CloseSession(nFireEventFlag), deletes it, empties the registry.
    void DeleteAllSessions(int16_t nFireEventFlag);

    // Re-entrant: stopping holds it while each closed event counts the sessions.
    std::recursive_mutex m_csCltSocket;
    // Lookups and the open count without walking the list; changed with it, under
    // the same lock. Declared first, so that it outlives every session.
    SessionIndex index_;
    // Entries are nulled while a stop deletes them one by one; walks skip them.
    std::vector<std::unique_ptr<CNTcpCltSocket>> m_listCltSocket;
    int32_t m_nBindPortNo = 0;
    // Set by the first StartServerSocket; until then a stop writes no "Call Close" line.
    bool startCalled_ = false;
    int32_t m_nLengthFieldLength = 0;
    int32_t m_nLenIncFlag = 0;
    SessionOwner* const m_pSvr;
    CMyLog* const m_pLog;
    SessionFactory sessionFactory_;
    uint32_t maxMessageSize_ = 0;
    uint32_t stallTimeoutMs_ = 0;
    // Last, so it stops before anything it walks goes away.
    StallCheck stallCheck_{*this};
};

}  // namespace nerlo
