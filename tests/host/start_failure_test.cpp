// The reason of a failed start read back from the server's log lines.
#include "host/services/start_failure.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using nerlo::host::SocketFailureInLog;

// Gives SocketFailureInLog small made-up logs and compares the reason it returns. Each row is one
// log, read from top to bottom, and the expected text joins the name of the failed step with the
// system's text for its ErrCode. A log without a failed step, or without lines, has to give no
// reason at all.
TEST(StartFailureTest, TheFirstFailedStepOfTheLastStartIsTheReason) {
    // The same time stamp on every line, so the order in the vector alone can tell an earlier
    // start from a later one.
    const std::string t = "2026/12/24=23:43:15.223 ";
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        // When bind and listen both fail with 98, bind is reported because it came first.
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
        {"only the error lines (ERROR)", {t + "[ERROR] StartServerSocket> Bind(80) Fail, ErrCode = 13"},
         "bind: Permission denied"},
        {"no socket", {t + "[ERROR] StartServerSocket> socket() Fail, ErrCode = 24"},
         "socket: Too many open files"},
        {"an earlier failed start is not the last one's reason",
         {t + "[ERROR] StartServerSocket> Bind(9000) Fail, ErrCode = 98",
          t + "[INFO ] StartServerSocket> socket() Success", t + "[INFO ] StartServerSocket> Bind(9000) Success",
          t + "[INFO ] StartServerSocket> Listen() Fail, ErrCode = 22"},
         "listen: Invalid argument"},
        {"no failure", {t + "[INFO ] StartServerSocket> Bind(9000) Success"}, std::nullopt},
        {"no lines", {}, std::nullopt},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the row's description says which
    // one it was.
    for (const Case& c : cases) EXPECT_EQ(SocketFailureInLog(c.lines), c.reason) << c.what;
}

}  // namespace
