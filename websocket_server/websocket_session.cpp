/*
 * Joins a TCP client session to the WebSocket protocol object. Receive notifications go to
 * protocol_, which calls back through the SessionPort overrides to read bytes, send replies,
 * report the connected session and hand over messages; those last two go on to m_pSvr. Frame
 * sends, from the host or the protocol, meet in the four-argument SendData, which builds the whole
 * frame in a reused buffer and sends it in one SendSessionBytes call. The result of that call
 * decides whether the session survives.
 */
#include "websocket_server/websocket_session.h"

#include <array>
#include <climits>
#include <string>

#include "platform/runtime/npx.h"
#include "platform/text/utf.h"
#include "server_core/reused_buffer.h"
#include "server_core/send_loop.h"
#include "server_core/session_owner.h"
#include "websocket_server/frame_reader.h"
#include "websocket_server/frame_writer.h"
#include "websocket_server/message_limit.h"

namespace nerlo {
namespace {

// What the thread's frame buffer keeps after a very large frame.
constexpr size_t kFrameBufferKept = 4 * 1024 * 1024;

}  // namespace

// The base class is built before protocol_, so sessionLog_ is ready when protocol_ copies it.
CWebSockCltSocket::CWebSockCltSocket(CNTcpSvrSocket& listener)
    : CNTcpCltSocket(listener.Log()), protocol_(*this, sessionLog_, WebSockMessageLimit(listener.MaxMessageSize())) {}

CWebSockCltSocket::~CWebSockCltSocket() {
    // The close has to run in this destructor, while protocol_ is alive and ReleaseProtocolBuffers
    // still resolves to this class; in the base destructor the override would be out of reach.
    CNTcpCltSocket::CloseSession(0);
    if (originFiled_) npx_SetSessionOrigin(SocketKey(), nullptr);
}

void CWebSockCltSocket::OnReceive(int nErrorCode) {
    protocol_.OnReceive(nErrorCode);
}

int32_t CWebSockCltSocket::Receive(void* buffer, int32_t length) {
    const int32_t count = AsyncSocket::Receive(buffer, length);
    // A count of 0 or less, an end of stream or an error, does not pass for arriving bytes.
    if (count > 0) NoteBytesArrived();
    return count;
}

int32_t CWebSockCltSocket::LastError() const {
    return AsyncSocket::LastError();
}

int32_t CWebSockCltSocket::SendTimeout() const {
    return m_pSvr ? m_pSvr->SendTimeout() : kDefaultSendTimeoutMs;
}

int32_t CWebSockCltSocket::SendRawData(int32_t length, const uint8_t* data) {
    // A negative length is sent as 0 bytes; cast directly, -1 would become the largest size_t.
    const SendPart part{const_cast<uint8_t*>(data), length > 0 ? static_cast<size_t>(length) : 0};
    const SendLoopResult result = SendSessionBytes(*this, {&part, 1}, SendTimeout(), sessionLog_, kWebSocketSendStyle);
    // Only a refused queue closes the session here; any other outcome, a short send included, goes
    // back to the caller as nRetVal.
    if (result.queueRefused) CloseAfterSendTimeout();
    return result.nRetVal;
}

int32_t CWebSockCltSocket::SendData(const char16_t* pSendData) {
    return SendData(kOpText, 0, nullptr, pSendData);
}

int32_t CWebSockCltSocket::SendPingFrame() {
    return SendData(kOpPing, 0, nullptr, u"PING");
}

void CWebSockCltSocket::SendCloseFrame() {
    // The status goes out high byte first: 1000 is 0x03E8, so the payload is 0x03, 0xE8.
    static constexpr std::array<uint8_t, 2> kStatus = {kCloseNormal >> 8, kCloseNormal & 0xFF};
    // Kept as is: the close export's prefix, before this function's own line.
    m_pLog->WriteLog(kLogError, u"CloseSession> Send Close Frame, Code = (%d) CLOSE_NORMAL", kCloseNormal);
    sessionLog_.Write(kLogError, u"SendCloseFrame> (%s:%d) nStatusCode = %d, strReason = %s", kCloseNormal, u"");
    // Set before the send, so that a close brought about by the send itself already finds the flag
    // at 1.
    m_nSendCloseFrameFlag = 1;
    SendData(kOpClose, static_cast<int32_t>(kStatus.size()), kStatus.data(), u"");
}

int32_t CWebSockCltSocket::SendData(uint32_t opcode, int32_t byteLength, const uint8_t* bytes, const char16_t* text) {
    sessionLog_.Write(kLogInfo, u"SendData> (%s:%d) nByteLen = %d", byteLength);
    if (!IsOpen()) {
        sessionLog_.Write(kLogInfo, u"SendData> (%s:%d) Socket is Invalid");
        return kFrameSocketClosed;
    }
    const size_t byteCount = byteLength > 0 ? static_cast<size_t>(byteLength) : 0;
    // The loan must stay in scope until the send below is over, because the frame is built in its
    // buffer.
    ReusedBuffer<std::vector<uint8_t>, struct FrameBuffer> loan(kFrameBufferKept);
    // A frame must fit the 32-bit lengths of the send path: a longer payload is only counted.
    const BuiltFrame built =
        BuildFrame(opcode, {bytes, byteCount}, text, static_cast<uint64_t>(INT32_MAX) - 10, loan.Get());
    if (text)
        sessionLog_.Write(kLogInfo, u"SendData> (%s:%d) nConvDataLength = %d",
                          static_cast<int32_t>(built.textUtf8Length));
    const uint64_t n = built.payloadLength;
    sessionLog_.Write(kLogInfo, u"SendData> (%s:%d) nDataLength = %d", static_cast<int32_t>(n));
    // This switch only picks the log line. It also runs for a payload that was counted but not
    // built into a frame.
    switch (HeaderFormFor(n)) {
        case FrameHeaderForm::Length64:
            sessionLog_.Write(kLogInfo, u"SendData> (%s:%d) Use FRAME64_HEADER");
            break;
        case FrameHeaderForm::Length16:
            sessionLog_.Write(kLogInfo, u"SendData> (%s:%d) Use FRAME16_HEADER");
            break;
        case FrameHeaderForm::Short:
            // Kept as is: the short header's line carries the prefix SendTextFrame.
            sessionLog_.Write(kLogInfo, u"SendTextFrame> (%s:%d) Use FRAME_HEADER");
            break;
    }
    // An empty frame means the payload was over the limit. That limit leaves room for 10 header
    // bytes, the 2 basic ones and a 64-bit length, so the frame size below fits an int32_t.
    // Nothing was sent, and the session stays open.
    if (built.frame.empty()) {
        sessionLog_.Write(kLogInfo, u"SendData> (%s:%d) SendRawData() Fail, RetVal = %d", 0);
        return kFrameNotSentCompletely;
    }
    const std::span<const uint8_t> frame = built.frame;
    const auto frameLength = static_cast<int32_t>(frame.size());
    sessionLog_.Write(kLogInfo, u"SendData> (%s:%d) nFrameLength = %d", frameLength);
    sessionLog_.Write(kLogInfo, u"SendData> (%s:%d) Try To Send Data, Length = %d", frameLength);
    m_pLog->WriteHexDump(frameLength, frame.data());

    const SendPart part{const_cast<uint8_t*>(frame.data()), frame.size()};
    const SendLoopResult result = SendSessionBytes(*this, {&part, 1}, SendTimeout(), sessionLog_, kWebSocketSendStyle);
    if (result.nRetVal == frameLength) return kFrameSent;
    sessionLog_.Write(kLogInfo, u"SendData> (%s:%d) SendRawData() Fail, RetVal = %d", result.nRetVal);
    // After a cut-off frame the client would read whatever comes next as the rest of it: with 40
    // of 100 bytes sent, the next 60 bytes would be taken as this frame's. So any partial send
    // closes the session, while a send of 0 bytes without a queue refusal leaves it usable.
    if (result.queueRefused) {
        CloseAfterSendTimeout();
    } else if (result.nSentLength > 0) {
        sessionLog_.Write(kLogError, u"SendData> (%s:%d) Frame Cut Off After %d of %d Bytes, Close Session",
                          result.nSentLength, frameLength);
        CNTcpCltSocket::CloseSession(1);
    }
    return kFrameNotSentCompletely;
}

void CWebSockCltSocket::HandleSessionConnectedEvent() {
    // "*" stands for a request without an Origin header.
    const std::string_view origin = protocol_.Http().OriginValue();
    // The origin is filed before the server hears of the session, so np_GetSessionOrigin can
    // already answer while the connected event is handled. originFiled_ tells the destructor that
    // there is an entry to clear.
    if (origin != "*") {
        npx_SetSessionOrigin(SocketKey(), Utf8ToUtf16(origin).c_str());
        originFiled_ = true;
    }
    if (m_pSvr) m_pSvr->HandleSessionConnectedEvent(*this);
}

void CWebSockCltSocket::EnterFramePhase() {
    protocol_.EnterFramePhase();
}

void CWebSockCltSocket::HandOverMessage(int32_t length, const uint8_t* data) {
    // Without a server object the message is dropped.
    if (m_pSvr) m_pSvr->HandleRecvDataEvent(m_strRemoteIpAddr, m_nRemotePortNo, *this, length, data);
}

// The block is passed by value and moved on, so its ownership travels to the server without
// copying the message bytes.
void CWebSockCltSocket::HandOverMessageBlock(int32_t length, HeapBlock message) {
    if (m_pSvr) m_pSvr->HandleRecvDataEvent(m_strRemoteIpAddr, m_nRemotePortNo, *this, length, std::move(message));
}

// One override serves both bases: callers holding the session and readers holding the SessionPort
// end up in the same common close.
int32_t CWebSockCltSocket::CloseSession(int16_t nFireEventFlag) {
    return CNTcpCltSocket::CloseSession(nFireEventFlag);
}

bool CWebSockCltSocket::InsideMessage() const {
    return protocol_.InsideMessage();
}

void CWebSockCltSocket::CloseStalled() {
    protocol_.CloseStalled();
}

// Lets the base class drop the protocol's buffers without knowing the protocol type.
void CWebSockCltSocket::ReleaseProtocolBuffers() {
    protocol_.ReleaseSessionBuffers();
}

std::unique_ptr<CNTcpCltSocket> MakeWebSockSession(CNTcpSvrSocket& listener) {
    return std::make_unique<CWebSockCltSocket>(listener);
}

}  // namespace nerlo
