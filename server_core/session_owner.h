// What the listening socket and the sessions need of the control object that
// owns them: the library's profile, the send settings, the wire encoding and
// the host events. CNerloSvrCtrl implements it; sessions and the registry know
// their owner only through it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "server_core/heap_block.h"

namespace nerlo {

class CNTcpCltSocket;
struct ServerProfile;

// The send time-out of a control object until Init or SetSendTimeout sets one.
inline constexpr int32_t kDefaultSendTimeoutMs = 5000;

class SessionOwner {
  public:
    virtual const ServerProfile& Profile() const = 0;
    // Milliseconds one raw send may wait for a full send buffer; read at each send.
    virtual int32_t SendTimeout() const = 0;
    // True when message text on the wire is UTF-8, false for the ANSI code page.
    virtual bool WireTextIsUtf8() const = 0;

    // Host events. The connected event counts the session; the closed event does not.
    virtual void HandleSessionConnectedEvent(CNTcpCltSocket& session) = 0;
    virtual void HandleSessionClosedEvent(CNTcpCltSocket& session) = 0;
    // Stores one received message under a fresh data key and posts the data event.
    // 0 stored, -2 no record, -3 the bytes could not be copied (data absent, a
    // negative length or no memory).
    virtual int32_t HandleRecvDataEvent(const std::u16string& pRemoteIpAddr, uint32_t nRemotePortNo,
                                        CNTcpCltSocket& session, int32_t length, const void* data) = 0;
    // The same without a copy: the store keeps message, which holds length bytes
    // and a NUL byte after them (an empty block for an empty message).
    virtual int32_t HandleRecvDataEvent(const std::u16string& pRemoteIpAddr, uint32_t nRemotePortNo,
                                        CNTcpCltSocket& session, int32_t length, HeapBlock message) = 0;
    // Posts the socket-error event where the library has one (nothing is logged).
    virtual void FireSocketError(int32_t nErrorCode, std::u16string_view text) = 0;

  protected:
    ~SessionOwner() = default;
};

}  // namespace nerlo
