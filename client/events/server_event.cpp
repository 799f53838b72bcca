#include "client/events/server_event.h"

#include <cstring>

#include "nerlo/server_events.h"

namespace nerlo::host {
namespace {

template <size_t N>
std::u16string FieldText(const NP_WCHAR (&field)[N]) {
    size_t length = 0;
    while (length < N && field[length] != 0) ++length;
    return std::u16string(field, length);
}

template <typename Block>
SessionInfo Session(Service service, const Block& b) {
    return SessionInfo{service,         b.hServer,   FieldText(b.szSvrName), FieldText(b.szRemoteIpAddr),
                       b.nRemotePortNo, b.nSocketKey};
}

// Copies the block out so that a misaligned or short block is never read in place.
template <typename Block>
bool Read(uintptr_t size, const void* block, Block& out) {
    if (!block || size != sizeof(Block)) return false;
    std::memcpy(&out, block, sizeof(Block));
    return true;
}

}  // namespace

bool IsServerEventMessage(uint32_t msg) {
    switch (msg) {
        case WM_NWS_SESSION_CONNECTED:
        case WM_NWS_SESSION_CLOSED:
        case WM_NWS_RECV_DATA:
        case WM_NTS_SESSION_CONNECTED:
        case WM_NTS_SESSION_CLOSED:
        case WM_NTS_RECV_DATA:
        case WM_NTS_SOCKET_ERROR:
            return true;
        default:
            return false;
    }
}

ServerEvent DecodeServerEvent(uint32_t msg, uintptr_t wParam, const void* block) {
    const Service service = msg >= WM_NWS_SESSION_CONNECTED ? Service::WebSocket : Service::Tcp;
    switch (msg) {
        case WM_NWS_SESSION_CONNECTED:
        case WM_NTS_SESSION_CONNECTED: {
            SessionEventBlock b;
            if (Read(wParam, block, b)) return SessionConnected{Session(service, b), b.nSessionCount};
            break;
        }
        case WM_NWS_SESSION_CLOSED:
        case WM_NTS_SESSION_CLOSED: {
            SessionEventBlock b;
            if (Read(wParam, block, b)) return SessionClosed{Session(service, b), b.nSessionCount};
            break;
        }
        case WM_NWS_RECV_DATA:
        case WM_NTS_RECV_DATA: {
            RecvDataEventBlock b;
            if (Read(wParam, block, b)) return DataReceived{Session(service, b), b.nDataLength, FieldText(b.szDataKey)};
            break;
        }
        case WM_NTS_SOCKET_ERROR: {
            SocketErrorEventBlock b;
            if (Read(wParam, block, b))
                return SocketError{b.hServer, FieldText(b.szSvrName), b.nErrorCode, FieldText(b.szErrorText),
                                   b.nSessionCount};
            break;
        }
        default:
            break;
    }
    return UnexpectedMessage{msg, wParam};
}

}  // namespace nerlo::host
