// Event blocks as the plug-ins post them, decoded through the public header structs.
#include <gtest/gtest.h>

#include <cstring>
#include <variant>

#include "client/events/server_event.h"
#include "nerlo/server_events.h"

namespace {

using namespace nerlo::host;

template <size_t N>
void Put(NP_WCHAR (&field)[N], const std::u16string& text) {
    std::memcpy(field, text.data(), std::min(text.size(), N) * sizeof(NP_WCHAR));
}

SessionEventBlock SessionBlock() {
    SessionEventBlock b{};
    b.hServer = 0x1122334455667788u;
    Put(b.szSvrName, u"DemoWebSocket");
    Put(b.szRemoteIpAddr, u"127.0.0.1");
    b.nRemotePortNo = 50321;
    b.nSocketKey = 42;
    b.nSessionCount = 2;
    return b;
}

TEST(EventDecodingTest, SessionBlocksOfBothServicesBecomeConnectedAndClosed) {
    SessionEventBlock b = SessionBlock();
    struct Case {
        uint32_t msg;
        Service service;
        bool connected;
    } cases[] = {{WM_NWS_SESSION_CONNECTED, Service::WebSocket, true},
                 {WM_NWS_SESSION_CLOSED, Service::WebSocket, false},
                 {WM_NTS_SESSION_CONNECTED, Service::Tcp, true},
                 {WM_NTS_SESSION_CLOSED, Service::Tcp, false}};
    for (const Case& c : cases) {
        ServerEvent event = DecodeServerEvent(c.msg, sizeof b, &b);
        const SessionInfo* s = nullptr;
        int32_t count = -1;
        if (c.connected) {
            ASSERT_TRUE(std::holds_alternative<SessionConnected>(event)) << c.msg;
            s = &std::get<SessionConnected>(event).session;
            count = std::get<SessionConnected>(event).sessionCount;
        } else {
            ASSERT_TRUE(std::holds_alternative<SessionClosed>(event)) << c.msg;
            s = &std::get<SessionClosed>(event).session;
            count = std::get<SessionClosed>(event).sessionCount;
        }
        EXPECT_EQ(s->service, c.service);
        EXPECT_EQ(s->server, 0x1122334455667788u);
        EXPECT_EQ(s->serverName, u"DemoWebSocket");
        EXPECT_EQ(s->remoteIpAddr, u"127.0.0.1");
        EXPECT_EQ(s->remotePortNo, 50321u);
        EXPECT_EQ(s->socketKey, 42u);
        EXPECT_EQ(count, 2);
    }
}

TEST(EventDecodingTest, DataBlockCarriesLengthAndKey) {
    RecvDataEventBlock b{};
    Put(b.szRemoteIpAddr, u"127.0.0.1");
    b.nSocketKey = 7;
    b.nDataLength = 4;
    Put(b.szDataKey, u"0123456789ABCDEF0123456789ABCDEF");
    ServerEvent event = DecodeServerEvent(WM_NTS_RECV_DATA, sizeof b, &b);
    ASSERT_TRUE(std::holds_alternative<DataReceived>(event));
    const auto& data = std::get<DataReceived>(event);
    EXPECT_EQ(data.session.service, Service::Tcp);
    EXPECT_EQ(data.session.socketKey, 7u);
    EXPECT_EQ(data.dataLength, 4);
    EXPECT_EQ(data.dataKey, u"0123456789ABCDEF0123456789ABCDEF");
}

TEST(EventDecodingTest, SocketErrorBlock) {
    SocketErrorEventBlock b{};
    Put(b.szSvrName, u"DemoTcp");
    b.nErrorCode = 104;
    Put(b.szErrorText, u"Failed OnReceive (127.0.0.1:4000)");
    b.nSessionCount = 3;
    ServerEvent event = DecodeServerEvent(WM_NTS_SOCKET_ERROR, sizeof b, &b);
    ASSERT_TRUE(std::holds_alternative<SocketError>(event));
    const auto& error = std::get<SocketError>(event);
    EXPECT_EQ(error.serverName, u"DemoTcp");
    EXPECT_EQ(error.errorCode, 104);
    EXPECT_EQ(error.errorText, u"Failed OnReceive (127.0.0.1:4000)");
    EXPECT_EQ(error.sessionCount, 3);
}

TEST(EventDecodingTest, TextsWithoutTerminatorStopAtTheirFieldEnd) {
    SessionEventBlock b = SessionBlock();
    for (NP_WCHAR& unit : b.szSvrName) unit = u'N';
    for (NP_WCHAR& unit : b.szRemoteIpAddr) unit = u'9';
    ServerEvent event = DecodeServerEvent(WM_NWS_SESSION_CONNECTED, sizeof b, &b);
    ASSERT_TRUE(std::holds_alternative<SessionConnected>(event));
    const SessionInfo& s = std::get<SessionConnected>(event).session;
    EXPECT_EQ(s.serverName, std::u16string(NERLO_SVR_NAME_UNITS, u'N'));
    EXPECT_EQ(s.remoteIpAddr, std::u16string(NERLO_IP_ADDR_UNITS, u'9'));
}

TEST(EventDecodingTest, WrongSizesMissingBlocksAndUnknownNumbersAreUnexpected) {
    SessionEventBlock b = SessionBlock();
    RecvDataEventBlock data{};
    struct Case {
        uint32_t msg;
        uintptr_t size;
        const void* block;
    } cases[] = {
        {WM_NWS_SESSION_CONNECTED, sizeof b - 1, &b},
        {WM_NWS_RECV_DATA, sizeof b, &b},  // a session block where a data
                                           // block belongs
        {WM_NTS_SOCKET_ERROR, sizeof data, &data},
        {WM_NTS_SESSION_CLOSED, sizeof b, nullptr},
        {33000, sizeof b, &b},
    };
    for (const Case& c : cases) {
        ServerEvent event = DecodeServerEvent(c.msg, c.size, c.block);
        ASSERT_TRUE(std::holds_alternative<UnexpectedMessage>(event)) << c.msg;
        EXPECT_EQ(std::get<UnexpectedMessage>(event).message, c.msg);
        EXPECT_EQ(std::get<UnexpectedMessage>(event).size, c.size);
    }
    EXPECT_TRUE(IsServerEventMessage(WM_NTS_SOCKET_ERROR));
    EXPECT_FALSE(IsServerEventMessage(33000));
}

}  // namespace
