// What sets the two server libraries apart, in one place: their event message
// numbers, the log texts that differ, when the connected event fires, whether
// socket errors are posted, how CloseSession reads its fire flag and how an
// export looks up an absent address. The shared core reads these and never asks
// which library it is in. (How received text is decoded follows the control
// object's WireTextIsUtf8.)
#pragma once

#include <cstdint>

#include "server_core/send_loop.h"

namespace nerlo {

struct ServerProfile {
    // Window messages posted to the host.
    uint32_t connectedMessage;
    uint32_t closedMessage;
    uint32_t recvDataMessage;
    uint32_t socketErrorMessage;  // 0: the library posts no socket-error events

    // The connected event fires when the accept succeeds (true) or when the
    // protocol session calls HandleSessionConnectedEvent after its handshake (false).
    bool connectedAtAccept;
    // CloseSession fires the closed event for any nonzero flag (true) or only for 1.
    bool closedEventForAnyFlag;

    // Log texts of the listening socket.
    const char16_t* startVersionLine;  // DEBUG at every start; nullptr: none
    int32_t reuseAddressSuccessLevel;  // level of "SetSockOpt(SO_REUSEADDR) Success"
    const char16_t* listenFailFormat;  // INFO, with the error code
    bool stopWritesCloseLine;          // "StopServerSocket> Call Close, ..." also at teardown

    // Log texts of the control object.
    const char16_t* recvDataOperation;  // prefix of the data-event lines
    const char16_t* teardownOperation;  // prefix of the destructor lines
    const char16_t* terminateLine;      // INFO at teardown

    // An export's lookup by an absent address asks the registry, which writes
    // its own "Can't Find" line too (true), or finds nothing at once (false).
    bool absentAddressAsksRegistry;

    // The send loop's time-out lines and checks.
    SendLoopStyle sendLoopStyle;
};

}  // namespace nerlo
