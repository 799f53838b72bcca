// The server plug-ins' event messages, decoded from their blocks into values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace nerlo::host {

enum class Service { WebSocket, Tcp };

// What the session and data blocks share.
struct SessionInfo {
    Service service = Service::WebSocket;
    uint64_t server = 0;
    std::u16string serverName;
    std::u16string remoteIpAddr;
    uint32_t remotePortNo = 0;
    uint64_t socketKey = 0;
};

struct SessionConnected {
    SessionInfo session;
    int32_t sessionCount = 0;
};

struct SessionClosed {
    SessionInfo session;
    int32_t sessionCount = 0;
};

struct DataReceived {
    SessionInfo session;
    int32_t dataLength = 0;
    std::u16string dataKey;
};

struct SocketError {
    uint64_t server = 0;
    std::u16string serverName;
    int32_t errorCode = 0;
    std::u16string errorText;
    int32_t sessionCount = 0;
};

// A message the host did not expect: an unknown number, or a block of the wrong size.
struct UnexpectedMessage {
    uint32_t message = 0;
    uintptr_t size = 0;
};

using ServerEvent = std::variant<SessionConnected, SessionClosed, DataReceived, SocketError, UnexpectedMessage>;

// Decodes the block of message msg; wParam is the size the sender gave. Texts are
// read only up to their field's end even when a terminator is missing.
ServerEvent DecodeServerEvent(uint32_t msg, uintptr_t wParam, const void* block);

// True for the message numbers that carry a block the host must release.
bool IsServerEventMessage(uint32_t msg);

}  // namespace nerlo::host
