/*
 * Gathers one HTTP request from the socket and answers it with the response that DecideUpgrade
 * chose. RecvHttpHeaderPart runs until the blank line has arrived, then reads Origin and
 * Content-Length from the raw block; when a body is announced, RecvHttpBodyPart takes over until
 * its last byte is in. Both paths end in HandleRequestAndReset, which answers from the header
 * buffer and only then frees it. The positions and lengths these methods share describe the
 * request in progress, and setting them back to 0 lets the next header be read.
 */
#include "websocket_server/http_request_reader.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/text/code_page.h"
#include "platform/text/utf.h"
#include "server_core/receive_step.h"
#include "websocket_server/header_name.h"
#include "websocket_server/upgrade_decision.h"

namespace nerlo {
namespace {

constexpr std::string_view kHeaderDelimiter = "\r\n\r\n";
constexpr std::string_view kContentLengthName = "Content-Length";
constexpr std::string_view kOriginName = "Origin";

// atoi's reading (white space, sign, digits up to the first other character),
// saturated at the 32-bit range as the C library does in practice.
int32_t AsciiToInt32(const char* text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    int64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        // Capped after each digit, so the next multiplication stays far inside 64 bits. The cap is
        // one above INT32_MAX because -2147483648 needs it: "99999999999" ends at 2147483648 and
        // is returned as 2147483647, or with a minus sign as -2147483648.
        value = std::min<int64_t>(value * 10 + (*text - '0'), int64_t{INT32_MAX} + 1);
    }
    if (negative) return static_cast<int32_t>(-value);
    return static_cast<int32_t>(std::min<int64_t>(value, INT32_MAX));
}

// Browsers send their cookies and credentials with the upgrade request; the
// log names these headers but keeps their values out of the file.
constexpr char16_t kHiddenValue[] = u"(hidden)";

bool IsCredentialHeader(std::u16string_view name) {
    return HeaderNamesEqual(name, u"cookie") || HeaderNamesEqual(name, u"authorization") ||
           HeaderNamesEqual(name, u"proxy-authorization");
}

}  // namespace

int32_t HttpRequestReader::RecvHttpHeaderPart() {
    // Allocated on the first receive of a request, because the reset after a request gives the
    // buffer back.
    if (!m_pHttpHeaderBuffer) {
        m_pHttpHeaderBuffer = AllocZeroed(static_cast<size_t>(m_nHttpHeaderBufferSize));
        if (!m_pHttpHeaderBuffer) return -4;
    }
    const int32_t count =
        ReceiveStep(port_, log_, u"RecvHttpHeaderPart", m_pHttpHeaderBuffer.get() + m_nHttpHeaderBufferPos,
                    m_nHttpHeaderBufferSize - m_nHttpHeaderBufferPos);
    if (count <= 0) return count;
    log_.Log().WriteHexDump(count, m_pHttpHeaderBuffer.get() + m_nHttpHeaderBufferPos);
    m_nHttpHeaderBufferPos += count;

    const std::string_view held(reinterpret_cast<const char*>(m_pHttpHeaderBuffer.get()),
                                static_cast<size_t>(m_nHttpHeaderBufferPos));
    // Searched from the start on each call, so a delimiter split between two receives, two bytes
    // in each, is found too.
    const size_t delimiter = held.find(kHeaderDelimiter);
    if (delimiter == std::string_view::npos) return count;

    m_nHttpHeaderLength = static_cast<int32_t>(delimiter);
    // The zero over the delimiter's first byte ends the block as a C string, the form in which
    // HandleHttpRecvData takes it without a length.
    m_pHttpHeaderBuffer[delimiter] = 0;
    log_.Write(kLogInfo, u"RecvHttpHeaderPart> (%s:%d) Find Header Delimiter Data, nPos = %d", m_nHttpHeaderLength);

    std::array<char, 512> origin{};
    if (GetHttpHeaderValue(static_cast<int32_t>(kOriginName.size()), kOriginName.data(), origin.data(), origin.size()) >
        0) {
        log_.Write(kLogInfo, u"RecvHttpHeaderPart> (%s:%d) Find Origin Header");
        originValue_ = origin.data();
    } else {
        log_.Write(kLogInfo, u"RecvHttpHeaderPart> (%s:%d) Can't Find Origin Header, Set Default *");
        originValue_ = "*";
    }

    // This field outlives the request and GetHttpHeaderValue writes no terminator, so old digits
    // must go first: "15" copied over a left "2048" would read as 1548.
    m_pContentLengthValue.fill(0);
    if (GetHttpHeaderValue(static_cast<int32_t>(kContentLengthName.size()), kContentLengthName.data(),
                           m_pContentLengthValue.data(), m_pContentLengthValue.size()) > 0) {
        m_nHttpBodyLength = AsciiToInt32(m_pContentLengthValue.data());
        log_.Write(kLogInfo, u"RecvHttpHeaderPart> (%s:%d) Find Content Length Header, m_nHttpBodyLength = %d",
                   m_nHttpBodyLength);
    } else {
        log_.Write(kLogInfo, u"RecvHttpHeaderPart> (%s:%d) Can't Find Content Length Header");
        m_nHttpBodyLength = 0;
    }
    if (m_nHttpBodyLength <= 0) {
        // Bytes after the delimiter are dropped with the request.
        m_nHttpBodyLength = 0;
        HandleRequestAndReset();
        return 0;
    }

    if (AllocRecvBuffer() != 0) {
        log_.Write(kLogError, u"RecvHttpHeaderPart> (%s:%d) AllocRecvBuffer() Fail, RetVal = %d", -1);
        return -4;
    }
    // With a header of 100 bytes the body starts at 104. If 150 bytes are held, 46 of them are
    // body; if only 20 were announced, 20 are taken and the other 26 are dropped. The difference
    // is never negative, as the whole delimiter lies within the held bytes.
    const int32_t bodyStart = m_nHttpHeaderLength + static_cast<int32_t>(kHeaderDelimiter.size());
    const int32_t early = std::min(m_nHttpHeaderBufferPos - bodyStart, m_nHttpBodyLength);
    // The first part holds at least 64 KiB, more than the 4096-byte header buffer can carry.
    std::memcpy(m_pHttpBodyBuffer.At(0), m_pHttpHeaderBuffer.get() + bodyStart, static_cast<size_t>(early));
    m_nBodyBufferPos = early;
    // A body that came whole with its header must be answered now: RecvHttpBodyPart would find no
    // room left and return -4.
    if (m_nBodyBufferPos == m_nHttpBodyLength) HandleRequestAndReset();
    return 0;
}

int32_t HttpRequestReader::AllocRecvBuffer() {
    const auto length = static_cast<uint64_t>(m_nHttpBodyLength);
    if (length > maxBodyLength_) {
        log_.Write(kLogError, u"AllocRecvBuffer> (%s:%d) Body Length Refused, Length = %d, Limit = %I64u",
                   m_nHttpBodyLength, maxBodyLength_);
        // A refused length stands for the allocation that would fail: the same lines.
        return BodyNotHeld();
    }
    // Only the first part is allocated now; the block grows as the body arrives.
    if (!m_pHttpBodyBuffer.Start(static_cast<size_t>(length))) return BodyNotHeld();
    // Kept as is: this line says AllocHttpRecvBuffer, the failure line AllocRecvBuffer.
    log_.Write(kLogInfo, u"AllocHttpRecvBuffer> (%s:%d) Init Buffer, Set m_nBodyBufferPos = 0");
    m_nBodyBufferPos = 0;
    return 0;
}

int32_t HttpRequestReader::BodyNotHeld() {
    // ENOMEM is passed as a constant, since a length refused by the limit never reached an
    // allocator that could set errno.
    log_.Write(kLogError, u"AllocRecvBuffer> (%s:%d) malloc(%d) Fail, ErrCode = %d", m_nHttpBodyLength, ENOMEM);
    log_.Log().LogErrorText(ENOMEM);
    return -1;
}

int32_t HttpRequestReader::RecvHttpBodyPart() {
    const auto pos = static_cast<size_t>(m_nBodyBufferPos);
    // Never asks for more than the body still lacks: with 3000 of 5000 bytes held, at most 2000
    // are read.
    const size_t room = std::min(m_pHttpBodyBuffer.RoomAt(pos), static_cast<size_t>(m_nHttpBodyLength) - pos);
    // A complete body was already handled and reset, so no room here means that the block could
    // not grow.
    if (room == 0) {
        BodyNotHeld();
        return -4;
    }
    uint8_t* at = m_pHttpBodyBuffer.At(pos);
    const int32_t count = ReceiveStep(port_, log_, u"RecvHttpBodyPart", at, static_cast<int32_t>(room));
    if (count <= 0) return count;
    // Dumped before the completion check, because the reset there frees the block that at points
    // into.
    log_.Log().WriteHexDump(count, at);
    m_nBodyBufferPos += count;
    if (m_nBodyBufferPos == m_nHttpBodyLength) {
        log_.Write(kLogInfo, u"RecvHttpBodyPart> (%s:%d) Call FireRecvData()");
        HandleRequestAndReset();
    }
    return count;
}

// The order matters: the answer is made from the header buffer that the second call frees. The 1
// or 0 of the first call is dropped, as an upgrade has already been reported through port_.
void HttpRequestReader::HandleRequestAndReset() {
    HandleHttpRecvData(reinterpret_cast<const char*>(m_pHttpHeaderBuffer.get()));
    FreeHttpRecvBuffer();
}

// For a block that starts with "Content-Length: 42" the colon is at 14, start is 15 and end is 18;
// the blank is skipped, "42" is copied and 3 is returned. No terminator is written, so pOutput
// must come zero-filled, and nOutputCapacity must be at least 1.
int32_t HttpRequestReader::GetHttpHeaderValue(int32_t nKeyLength, const char* pKey, char* pOutput,
                                              size_t nOutputCapacity) {
    const std::string key(pKey, static_cast<size_t>(nKeyLength));
    log_.Write(kLogInfo, u"GetHttpHeaderValue> (%s:%d) Key = %s, KeyLength = %d", Utf8ToUtf16(key), nKeyLength);
    const std::string_view block(reinterpret_cast<const char*>(m_pHttpHeaderBuffer.get()),
                                 static_cast<size_t>(m_nHttpHeaderLength));
    const size_t keyPos = FindHeaderName(block, key);
    if (keyPos == std::string_view::npos) {
        log_.Write(kLogInfo, u"GetHttpHeaderValue> (%s:%d) Can't Find Http Header");
        return 0;
    }
    log_.Write(kLogInfo, u"GetHttpHeaderValue> (%s:%d) Find Header, nPos = %d", static_cast<int32_t>(keyPos));
    const size_t colon = block.find(':', keyPos + key.size());
    if (colon == std::string_view::npos) return 0;
    const size_t start = colon + 1;
    log_.Write(kLogInfo, u"GetHttpHeaderValue> (%s:%d) Find Header Value Start Pos, nValueStartPos = %d",
               static_cast<int32_t>(start));
    if (start >= block.size()) return 0;
    // The last header line has no line end inside the block, which stops where the delimiter
    // begins; its value runs to the block's end.
    size_t end = block.find('\r', start);
    if (end == std::string_view::npos) end = block.size();
    log_.Write(kLogInfo, u"GetHttpHeaderValue> (%s:%d) Find Header Value End Pos, nValueEndPos = %d",
               static_cast<int32_t>(end));
    size_t valueStart = start;
    while (valueStart < end && block[valueStart] == ' ') ++valueStart;
    // Cut to the field, which keeps its last byte for the terminator.
    const size_t copied = std::min(end - valueStart, nOutputCapacity - 1);
    std::memcpy(pOutput, block.data() + valueStart, copied);
    log_.Write(kLogInfo, u"GetHttpHeaderValue> (%s:%d) Header Value = [%s]",
               AsciiToUtf16(std::string_view(pOutput, copied)));
    // Counts the leading blanks and whatever the cut left out, so it is not the length of the text
    // in pOutput; a value of one blank gives 1 with nothing copied.
    return static_cast<int32_t>(end - start);
}

int32_t HttpRequestReader::HandleHttpRecvData(const char* pHeaderBlock) {
    const std::vector<HeaderField> fields = ParseHeaderFields(pHeaderBlock);
    for (const HeaderField& field : fields) {
        log_.Log().WriteLog(
            kLogInfo, u"HandleHttpRecvData> [%s] = [%s]", field.name,
            IsCredentialHeader(field.name) ? std::u16string_view(kHiddenValue) : std::u16string_view(field.value));
    }
    const UpgradeDecision decision = DecideUpgrade(fields);
    log_.Log().WriteLog(kLogInfo, u"HandleHttpRecvData> Sec-WebSocket-Version = [%s]", decision.version);
    const auto responseLength = static_cast<int32_t>(decision.response.size());
    const auto* response = reinterpret_cast<const uint8_t*>(decision.response.data());

    if (!decision.upgrade) {
        // Kept as is: "Reqeust", the spelling that existing log readers match.
        log_.Write(kLogError, u"HandleHttpRecvData> (%s:%d) Send Response Handshake Data 400 Bad Reqeust");
        port_.SendRawData(responseLength, response);
        return 0;
    }
    log_.Write(kLogInfo, u"HandleHttpRecvData> (%s:%d) Send Response Handshake Data");
    // The upgrade goes on whatever the send gave: the client times out on a lost response.
    port_.SendRawData(responseLength, response);
    // Stands after the send because the 101 response must be the first thing the client gets,
    // ahead of frames the host may send on this event.
    port_.HandleSessionConnectedEvent();
    log_.Write(kLogInfo, u"HandleHttpRecvData> (%s:%d) Set m_nHandShakeFlag = 1");
    // Kept as is: "Wev" in the field names, as existing log readers match them.
    log_.Write(kLogInfo,
               u"HandleHttpRecvData> (%s:%d) Set m_nWevSockHeaderBufferPos = 0, m_nWevSockHeaderBufferSize = %d", 2);
    port_.EnterFramePhase();
    return 1;
}

// Clearing m_nHttpBodyLength also makes CollectingBody false, so the next receive is read as a
// header. originValue_ is left alone, so OriginValue still answers after the upgrade.
void HttpRequestReader::FreeHttpRecvBuffer() {
    if (m_pHttpBodyBuffer) {
        log_.Write(kLogInfo, u"FreeHttpRecvBuffer> (%s:%d) Free m_pHttpBodyBuffer, Reset Variable");
        m_pHttpBodyBuffer.Reset();
    }
    m_pHttpHeaderBuffer.reset();
    m_nBodyBufferPos = 0;
    m_nHttpBodyLength = 0;
    m_nHttpHeaderBufferPos = 0;
    m_nHttpHeaderLength = 0;
}

}  // namespace nerlo
