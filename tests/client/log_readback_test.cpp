// What the host reads back from a server's log lines: why a start failed, why a
// TCP session was closed.
#include "client/services/log_readback.h"
#include "client/services/start_failure.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using nerlo::host::SocketFailureInLog;

// Each case gives the lines of one log and the text expected back, made of the failed step's name
// and the system's wording for its error number. The wording has to come from the number itself:
// the Bind(80) case has no LogLastErrorText line, yet code 13 gives "Permission denied". In the
// first case Listen() fails as well, but only because of the bind before it, so the bind is
// reported. A later socket() Success opens a new start, which is why code 22 wins over the older
// 98.
TEST(StartFailureTest, TheFirstFailedStepOfTheLastStartIsTheReason) {
    const std::string t = "2026/12/24=23:43:15.223 ";
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::optional<std::string> reason;
    } cases[] = {
        {"bind fails, listen fails after it (INFO)",
         {t + "[INFO ] StartServerSocket> socket() Success", t + "[INFO ] StartServerSocket> Attach() Success",
          t + "[INFO ] StartServerSocket> SetSockOpt(SO_REUSEADDR) Success",
          t + "[ERROR] StartServerSocket> Bind(9000) Fail, ErrCode = 98",
          t + "[INFO ] LogLastErrorText> Address already in use",
          t + "[INFO ] StartServerSocket> Listen() Fail, ErrCode = 98",
          t + "[INFO ] LogLastErrorText> Address already in use"},
         "bind: Address already in use"},
        {"only the error lines (ERROR)",
         {t + "[ERROR] StartServerSocket> Bind(80) Fail, ErrCode = 13"},
         "bind: Permission denied"},
        {"no socket", {t + "[ERROR] StartServerSocket> socket() Fail, ErrCode = 24"}, "socket: Too many open files"},
        {"an earlier failed start is not the last one's reason",
         {t + "[ERROR] StartServerSocket> Bind(9000) Fail, ErrCode = 98",
          t + "[INFO ] StartServerSocket> socket() Success", t + "[INFO ] StartServerSocket> Bind(9000) Success",
          t + "[INFO ] StartServerSocket> Listen() Fail, ErrCode = 22"},
         "listen: Invalid argument"},
        {"no failure", {t + "[INFO ] StartServerSocket> Bind(9000) Success"}, std::nullopt},
        {"no lines", {}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(SocketFailureInLog(c.lines), c.reason) << c.what;
}

// Only the newest RecvLengthField() line of the asked peer counts, so lines of other peers may
// follow it and older results of the same address and port are overruled.
TEST(LogReadbackTest, ABadLengthFieldIsTheLastReceiveLineOfItsPeer) {
    const std::string t = "2026/12/25=00:40:25.369 ";
    // RetVal -4 is the one result here that counts as a refused length field.
    const std::string fail = t + "[ERROR] RecvEventProcess> (127.0.0.1:5000) RecvLengthField() Fail, RetVal = -4";
    // The same Fail wording with -2 means that the peer went away, so the number has to be looked
    // at and not just the word Fail.
    const std::string gone = t + "[ERROR] RecvEventProcess> (127.0.0.1:5000) RecvLengthField() Fail, RetVal = -2";
    // A successful receive is logged at ERROR level too, so the level cannot tell success from
    // failure.
    const std::string fine =
        t + "[ERROR] RecvEventProcess> (127.0.0.1:5000) RecvLengthField() Return 1, m_nDataLength = 5";
    // Differs from the line above only in the port, 5001 for 5000, so the match has to cover the
    // whole address and port.
    const std::string other =
        t + "[ERROR] RecvEventProcess> (127.0.0.1:5001) RecvLengthField() Return 1, m_nDataLength = 5";
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        bool bad;
    } cases[] = {
        {"the last receive refused the field",
         {fine, fail, t + "[INFO ] OnReceive> (127.0.0.1:5000) After Call"},
         true},
        {"another peer's lines after it", {fail, other}, true},
        {"the peer went away", {fine, gone}, false},
        {"an earlier session of the same address and port failed, this one did not", {fail, fine}, false},
        {"nothing about the peer", {other}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nerlo::host::ClosedForBadLengthField(c.lines, "127.0.0.1:5000"), c.bad) << c.what;
}

}  // namespace
