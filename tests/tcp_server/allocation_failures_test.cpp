// The allocations of a TCP session, each failing once as an exhausted system
// would make it fail (tests/support/failing_allocator.h): the data buffer of an
// announced message (which the store then keeps), the received-data record and
// the data event block. Each
// gives its log lines and outcome, and the server goes on: the session (when it
// stays) and a new client are served afterwards. The length field needs no
// allocation of its own: it is read where it was received.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "nerlo/tcp_server.h"
#include "server_core/stored_message.h"
#include "tests/support/failing_allocator.h"
#include "tests/support/log_reading.h"
#include "tests/support/pump.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"
#include "tests/tcp_server/tcp_client.h"

namespace {

using namespace nerlo::test;

// A started instance (length field of 4 digits) whose host fetches every message and echoes it.
class EchoServer {
  public:
    EchoServer() : port(FreePort()) {
        const std::u16string dir = logs.Path16();
        handle = nts_InitNerloTcpSvr(u"tcp-alloc", host.Window(), static_cast<int32_t>(port), 5000, 1, 4, 0, 1,
                                     dir.c_str(), u"tcp", u"DEBUG", 0);
        EXPECT_NE(handle, nullptr);
        EXPECT_EQ(nts_StartNerloTcpSvr(handle, 0), 0);
    }
    ~EchoServer() { EXPECT_EQ(nts_Destroy(handle), 0); }

    bool LogHas(const std::string& line) const { return LogTextIn(logs.Path()).find(line) != std::string::npos; }

    TempDir logs;
    uint32_t port;
    void* handle = nullptr;
    TestHost host{[this](HostEvent& event) {
        if (event.message != WM_NTS_RECV_DATA) return;
        NP_BSTR text = nts_GetData(handle, event.dataKey.c_str());
        event.text.assign(text, np_SysStringLen(text));
        np_SysFreeString(text);
        nts_SendDataByKey(handle, event.socketKey, event.text.c_str());
    }};
};

// A message with its 4-digit length field.
std::string Framed(const std::string& data) {
    std::string field = std::to_string(data.size());
    return std::string(4 - field.size(), '0') + field + data;
}

struct Case {
    const char* name;
    Allocation kind;
    size_t bytes;
    std::string lines[3];  // log lines, "(S)" standing for "(127.0.0.1:port)"
    bool closes;
};

const std::string kNoMemory = std::to_string(ENOMEM);

const Case kCases[] = {
    {"DataBuffer",
     Allocation::Calloc,
     101,
     {"AllocRecvBuffer> (S) malloc(101) Fail, ErrCode = " + kNoMemory,
      "RecvLengthField> (S) AllocRecvBuffer() Fail, RetVal = -1",
      "RecvEventProcess> (S) RecvLengthField() Fail, RetVal = -4"},
     true},
    {"ReceivedDataRecord",
     Allocation::NewNothrow,
     sizeof(nerlo::CNTcpCommData),
     {"HandleRecvDataEvent> Can't Create CNTcpCommData Object"},
     false},
    // The message is stored in the block it was received in, but the host hears nothing of it.
    {"DataEventBlock",
     Allocation::EventBlock,
     sizeof(RecvDataEventBlock),
     {"HandleRecvDataEvent> Call FireRecvData()"},
     false},
};

class AllocationFailure : public testing::TestWithParam<Case> {};

TEST_P(AllocationFailure, GivesItsLinesAndTheServerGoesOn) {
    const Case& c = GetParam();
    EchoServer server;
    {
        Client client(server.port);
        const std::string session = "(127.0.0.1:" + std::to_string(client.LocalPort()) + ")";
        ASSERT_TRUE(server.host.WaitFor(WM_NTS_SESSION_CONNECTED));
        {
            FailingAllocation refuse(c.kind, c.bytes);
            client.Send(Framed(std::string(100, 'd')));
            ASSERT_TRUE(PumpUntil([&] { return refuse.Refused() == 1; }));
        }
        for (std::string line : c.lines) {
            if (line.empty()) continue;
            if (const size_t at = line.find("(S)"); at != std::string::npos) line.replace(at, 3, session);
            EXPECT_TRUE(server.LogHas(line)) << line;
        }
        EXPECT_EQ(server.host.Count(WM_NTS_RECV_DATA), 0u);
        if (c.closes) {
            EXPECT_TRUE(server.host.WaitFor(WM_NTS_SESSION_CLOSED));
        } else {
            client.Send(Framed("next"));
            ASSERT_TRUE(server.host.WaitFor(WM_NTS_RECV_DATA));
            EXPECT_EQ(client.Read(8), Framed("next"));
        }
    }
    Client later(server.port);
    later.Send(Framed("served"));
    ASSERT_TRUE(server.host.WaitFor(WM_NTS_RECV_DATA, c.closes ? 1 : 2));
    EXPECT_EQ(later.Read(10), Framed("served"));
}

INSTANTIATE_TEST_SUITE_P(Tcp, AllocationFailure, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
