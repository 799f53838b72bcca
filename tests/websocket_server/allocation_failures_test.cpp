// The allocations a WebSocket session makes, each failing once as an exhausted
// system would make it fail (tests/support/failing_allocator.h): the request
// body, the frame payload, the chain of a fragmented message, the received-data
// record and the event block. Each gives its log lines and outcome, and the
// server goes on serving: a new client is upgraded and echoed afterwards.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "server_core/stored_message.h"
#include "tests/support/client_frames.h"
#include "tests/support/failing_allocator.h"
#include "tests/websocket_server/echo_host.h"

namespace {

using namespace nerlo::test;

constexpr uint32_t kDataBlockSize = 352;

struct Case {
    const char* name;
    Allocation kind;
    size_t bytes;
    int skip;                        // matching requests served before the refused one
    bool upgrade;                    // the client is upgraded before it sends `sent`
    std::vector<std::string> sent;   // what the client sends once the allocation is armed
    std::vector<std::string> lines;  // log lines, "S" standing for "(127.0.0.1:port)"
    bool closes;                     // the server closes the session
};

std::string Replace(std::string text, const std::string& session) {
    for (size_t at; (at = text.find("(S)")) != std::string::npos;) text.replace(at, 3, session);
    return text;
}

const std::string kNoMemory = std::to_string(ENOMEM);

const Case kCases[] = {
    {"RequestBody",
     Allocation::Calloc,
     51,
     0,
     false,
     {UpgradeRequest("Content-Length: 50\r\n")},
     {"AllocRecvBuffer> (S) malloc(50) Fail, ErrCode = " + kNoMemory,
      "RecvHttpHeaderPart> (S) AllocRecvBuffer() Fail, RetVal = -1"},
     true},
    {"FramePayload",
     Allocation::Calloc,
     101,
     0,
     true,
     {ClientFrame(0x1, std::string(100, 'p'))},
     {"AllocWebSockRecvBuffer> (S) malloc(100) Fail, ErrCode = " + kNoMemory,
      "OnReceive> (S) RecvWebSockHeaderPart() Fail, RetVal = -4"},
     true},
    // The payload block grows past its first part as the bytes arrive.
    {"FramePayloadGrowth",
     Allocation::Realloc,
     70001,
     0,
     true,
     {ClientFrame(0x1, std::string(70000, 'p'))},
     {"AllocWebSockRecvBuffer> (S) malloc(70001) Fail, ErrCode = " + kNoMemory,
      "OnReceive> (S) RecvWebSockHeaderPart() Fail, RetVal = -4"},
     true},
    // The first fragment's payload takes 11 bytes too: the chain's is the second request.
    {"ChainOfTheFirstFragment",
     Allocation::Calloc,
     11,
     1,
     true,
     {ClientFrame(0x1, std::string(10, 'a'), false)},
     {"HandleWebSockRecvData> (S) Fail ReAllocate m_pChainDataBuffer Buffer, nLen = 10"},
     true},
    {"ChainGrownByAFragment",
     Allocation::Realloc,
     31,
     0,
     true,
     {ClientFrame(0x1, std::string(10, 'a'), false), ClientFrame(0x0, std::string(20, 'b'), false)},
     {"HandleWebSockRecvData> (S) Fail ReAllocate m_pChainDataBuffer Buffer, nLen = 30"},
     true},
    // The message is dropped; the session stays.
    {"ReceivedDataRecord",
     Allocation::NewNothrow,
     sizeof(nerlo::CNTcpCommData),
     0,
     true,
     {ClientFrame(0x1, "lost")},
     {"HandleWebSockRecvDataEvent> Can't Create CNTcpCommData Object"},
     false},
    // The message is stored, but the host hears nothing of it.
    {"DataEventBlock",
     Allocation::EventBlock,
     kDataBlockSize,
     0,
     true,
     {ClientFrame(0x1, "unheard")},
     {"HandleWebSockRecvDataEvent> Call FireRecvData()"},
     false},
};

class AllocationFailure : public testing::TestWithParam<Case> {};

TEST_P(AllocationFailure, GivesItsLinesAndTheServerGoesOn) {
    const Case& c = GetParam();
    EchoHost host;
    host.Start();
    {
        RawClient client(host.Port());
        const std::string session = "(127.0.0.1:" + std::to_string(client.LocalPort()) + ")";
        if (c.upgrade) {
            client.Send(UpgradeRequest());
            ASSERT_EQ(client.Read(kUpgradeResponseSize).substr(0, 12), "HTTP/1.1 101");
            ASSERT_TRUE(PumpUntil([&] { return host.Count(WM_NWS_SESSION_CONNECTED) == 1; }));
        }
        {
            FailingAllocation refuse(c.kind, c.bytes, c.skip);
            for (const std::string& bytes : c.sent) client.Send(bytes);
            ASSERT_TRUE(PumpUntil([&] { return refuse.Refused() == 1; }));
        }
        for (const std::string& line : c.lines) EXPECT_TRUE(host.LogHas(Replace(line, session))) << line;
        if (c.closes) {
            EXPECT_TRUE(client.WaitForServerClose());
            EXPECT_EQ(host.Count(WM_NWS_RECV_DATA), 0u);
        } else {
            // The same session carries the next message to the host and back.
            client.Send(ClientFrame(0x1, "next"));
            ASSERT_TRUE(PumpUntil([&] { return host.Count(WM_NWS_RECV_DATA) == 1; }));
            EXPECT_EQ(host.Last(WM_NWS_RECV_DATA)->text, u"next");
            EXPECT_EQ(client.Read(6), std::string("\x81\x04next", 6));
        }
    }
    RawClient later(host.Port());
    later.Send(UpgradeRequest());
    ASSERT_EQ(later.Read(kUpgradeResponseSize).substr(0, 12), "HTTP/1.1 101");
    later.Send(ClientFrame(0x1, "served"));
    EXPECT_EQ(later.Read(8), std::string("\x81\x06served", 8));
}

INSTANTIATE_TEST_SUITE_P(WebSocket, AllocationFailure, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
