#include "tcp_server/tcp_session.h"

#include <array>
#include <limits>
#include <new>

#include "platform/text/code_page.h"
#include "platform/text/utf.h"
#include "server_core/listener.h"
#include "server_core/log_writer.h"
#include "server_core/reused_buffer.h"
#include "server_core/send_loop.h"
#include "server_core/session_owner.h"
#include "tcp_server/length_field.h"

namespace nerlo {
namespace {

// Message text on the wire: UTF-8, or the ANSI code page (NERLO_ACP, CP949 by
// default) when the server's UTF-8 flag is 0. Characters the code page lacks
// become '?'; lone surrogates become U+FFFD in UTF-8. The bytes are the first
// `length` of bytes (a reused buffer, never cut); a text longer than the 32-bit
// lengths of the send path is only counted.
constexpr uint64_t kMaxWireText = std::numeric_limits<int32_t>::max();

struct WireText {
    uint64_t length;
    bool built;
};
WireText EncodeWireText(const char16_t* text, bool utf8, std::string& bytes) {
    if (!utf8) {
        bytes = Utf16ToAnsi(Utf16View(text));
        return {bytes.size(), bytes.size() <= kMaxWireText};
    }
    const PutText put = PutTerminatedUtf8(text, bytes, 0, kMaxWireText);
    return {put.length, put.built};
}

// What the thread's wire-text buffer keeps after a very large message.
constexpr size_t kWireTextBufferKept = 4 * 1024 * 1024;

}  // namespace

std::unique_ptr<CNTcpCltSocket> MakeTcpSession(CNTcpSvrSocket& listener) {
    try {
        return std::make_unique<CTcpCltSocket>(listener);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

CTcpCltSocket::CTcpCltSocket(CNTcpSvrSocket& listener)
    : CNTcpCltSocket(listener.Log()),
      assembler_(*this, sessionLog_, listener.LengthFieldLength(), listener.LenIncFlag(), listener.MaxMessageSize()) {}

CTcpCltSocket::~CTcpCltSocket() {
    CloseSession(0);
    assembler_.ReleaseBuffers();
}

void CTcpCltSocket::OnReceive(int nErrorCode) {
    if (nErrorCode != 0) {
        // Kept as is: "Funcation", the spelling that existing log readers match.
        sessionLog_.Write(kLogInfo, u"OnReceive> (%s:%d) OnReceive() Funcation is Called, nErrorCode = %d", nErrorCode);
        m_pSvr->FireSocketError(nErrorCode, sessionLog_.Text(u"Failed OnReceive (%s:%d)"));
        m_pLog->LogLastErrorText();
        CloseSession(1);
        return;
    }
    sessionLog_.Write(kLogInfo, u"OnReceive> (%s:%d) Before Call RecvEventProcess");
    if (assembler_.RecvEventProcess() == AssemblyOutcome::CloseSession) CloseSession(1);
    sessionLog_.Write(kLogInfo, u"OnReceive> (%s:%d) After Call RecvEventProcess");
}

int32_t CTcpCltSocket::Receive(void* buffer, int32_t length) {
    const int32_t count = AsyncSocket::Receive(buffer, length);
    if (count > 0) NoteBytesArrived();
    return count;
}

bool CTcpCltSocket::InsideMessage() const {
    return assembler_.InsideMessage();
}

int32_t CTcpCltSocket::LastError() const {
    return AsyncSocket::LastError();
}

void CTcpCltSocket::HandOverMessage(int32_t length, const uint8_t* data) {
    // A message the store cannot take is lost there (and logged); the session goes on.
    m_pSvr->HandleRecvDataEvent(m_strRemoteIpAddr, m_nRemotePortNo, *this, length, data);
}

void CTcpCltSocket::HandOverMessageBlock(int32_t length, HeapBlock message) {
    m_pSvr->HandleRecvDataEvent(m_strRemoteIpAddr, m_nRemotePortNo, *this, length, std::move(message));
}

template <class... Values>
void CTcpCltSocket::SendFailed(const char16_t* format, Values... values) {
    m_strLastError = sessionLog_.Text(format, values...);
    m_pLog->WriteLog(kLogInfo, u"SendData> %s", m_strLastError);
}

int32_t CTcpCltSocket::SendData(const char16_t* pSendData) {
    ReusedBuffer<std::string, struct WireTextBuffer> loan(kWireTextBufferKept);
    std::string& bytes = loan.Get();
    const WireText text = EncodeWireText(pSendData, m_pSvr->WireTextIsUtf8(), bytes);
    if (text.length == 0) {
        SendFailed(u"(%s:%d) Invalid Parameter, nLength = %d", 0);
        return kSendInvalidParameter;
    }
    if (!IsOpen()) {
        SendFailed(u"(%s:%d) Socket is Invalid");
        return kSendSocketInvalid;
    }
    const int32_t width = assembler_.LengthFieldLength();
    const uint64_t value = LengthValueForData(text.length, width, assembler_.LenIncFlag());
    auto field = ComposeLengthField(value, width);
    if (!field || !text.built) {
        SendFailed(u"(%s:%d) Length Field Too Short, Length Value = %I64u, nLengthFieldLength = %d", value, width);
        return kSendLengthTooLong;
    }
    const auto length = static_cast<int32_t>(text.length);

    // The field and the data leave in one write; the field's and the data's
    // results are told from how many bytes of each went out.
    const std::array<SendPart, 2> parts{SendPart{field->data(), field->size()},
                                        SendPart{bytes.data(), static_cast<size_t>(length)}};
    int32_t handedOver = 0;
    const int32_t r = SendRawData(parts, handedOver);
    if (handedOver < width) {  // r is what left of the field, or -1 for a socket error
        SendFailed(u"(%s:%d) SendRawData() Fail, RetVal = %d", r);
        if (handedOver > 0) CloseSession(1);  // a partial length field: the stream is no longer framed
        return kSendLengthFieldFailed;
    }
    sessionLog_.Write(kLogDebug, u"SendData> (%s:%d) Try To Send Data, Length = %d", width);
    m_pLog->WriteHexDump(length, bytes.data());
    if (r == width + length) return kSendDone;
    SendFailed(u"(%s:%d) SendRawData() Fail, RetVal = %d", r < 0 ? r : r - width);
    CloseSession(1);  // the length field went out: the peer would read whatever follows as this message
    return kSendDataFieldFailed;
}

int32_t CTcpCltSocket::SendRawData(std::span<const SendPart> parts, int32_t& nHandedOver) {
    const SendLoopResult result = SendSessionBytes(*this, parts, m_pSvr->SendTimeout(), sessionLog_, kTcpSendStyle);
    nHandedOver = result.nSentLength;
    if (result.queueRefused) CloseAfterSendTimeout();
    return result.nRetVal;
}

}  // namespace nerlo
