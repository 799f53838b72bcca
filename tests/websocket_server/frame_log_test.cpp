// The frame reader's log lines at their levels on a live session, in one table:
// the header's size steps and the payload length at ERROR, as the existing logs
// have them, and the fragment lines of a message.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/client_frames.h"
#include "tests/websocket_server/echo_host.h"

namespace {

using namespace nerlo::test;

TEST(FrameReaderLog, LinesAtTheirLevels) {
    EchoHost host(false);
    host.Start();
    RawClient client(host.Port());
    client.Send(UpgradeRequest());
    ASSERT_EQ(client.Read(kUpgradeResponseSize).size(), kUpgradeResponseSize);
    // Masked frames of the three length forms, and a message in three fragments.
    client.Send(ClientFrame(0x1, "Hello") + ClientFrame(0x1, std::string(300, 'a')) +
                ClientFrame(0x1, std::string(70000, 'b')));
    client.Send(ClientFrame(0x1, "Hel", false) + ClientFrame(0x0, "lo, ", false) + ClientFrame(0x0, "world"));
    ASSERT_TRUE(PumpUntil([&] { return host.Count(WM_NWS_RECV_DATA) == 4; }));

    const std::string s = "(127.0.0.1:" + std::to_string(client.LocalPort()) + ") ";
    const std::string header = "RecvWebSockHeaderPart> " + s;
    const std::string data = "HandleWebSockRecvData> " + s;
    const std::vector<std::string> lines = {
        "[INFO ] " + header + "m_nWebSockHeaderBufferPos = 0, m_nWebSockHeaderBufferSize = 2",
        "[INFO ] " + header + "Receive() payload_len = 5, mask = 1",
        "[ERROR] " + header + "FRAME_HEADER, Set m_nWebSockHeaderBufferSize = 6",
        "[INFO ] " + header + "m_nWebSockHeaderBufferSize = 6, m_nRecvWebSockHeaderFlag = 0",
        "[INFO ] " + header + "m_nWebSockHeaderBufferSize = 6, m_nRecvWebSockHeaderFlag = 1",
        "[INFO ] " + header + "bMask = 1, m_pWebSockMaskingKey = 0x37 0xFA 0x21 0x3D",
        "[ERROR] " + header + "m_nWebSockBodyLength = 5",
        "[INFO ] " + header + "Receive() payload_len = 126, mask = 1",
        "[ERROR] " + header + "FRAME16_HEADER, Set m_nWebSockHeaderBufferSize = 8",
        "[ERROR] " + header + "m_nWebSockBodyLength = 300",
        "[INFO ] " + header + "Receive() payload_len = 127, mask = 1",
        "[ERROR] " + header + "FRAME64_HEADER, Set m_nWebSockHeaderBufferSize = 14",
        "[ERROR] " + header + "m_nWebSockBodyLength = 70000",
        "[INFO ] AllocWebSockRecvBuffer> " + s + "Init Buffer, Set m_nWebSockBodyBufferPos = 0",
        "[INFO ] RecvWebSockBodyPart> " + s + "Call FireRecvData()",
        "[INFO ] FreeWebSockRecvBuffer> " + s + "Free m_pWebSockBodyBuffer, Reset Variable",
        "[ERROR] " + data + "ONLY PACKET",
        "[ERROR] " + data + "FIRST PACKET",
        "[ERROR] " + data + "MIDDLE PACKET",
        "[ERROR] " + data + "LAST PACKET",
        "[INFO ] " + data + "pFrameHeader->fin = 0, nLen = 3",
        "[INFO ] " + data + "opcode = (0) CONTINUATION_FRAME",
    };
    const std::string log = host.LogText();
    for (const std::string& line : lines) EXPECT_NE(FindLine(log, line), "") << line;
    // The first frame's header lines come in this order, the hex dump between
    // the flag line and the masking key.
    const std::vector<std::string> logged = LogLines(log);
    auto next = logged.begin();
    for (size_t i = 0; i < 7; ++i) {
        next = std::find_if(next, logged.end(),
                            [&](const std::string& l) { return l.find(lines[i]) != std::string::npos; });
        ASSERT_NE(next, logged.end()) << "out of order: " << lines[i];
    }
}

}  // namespace
