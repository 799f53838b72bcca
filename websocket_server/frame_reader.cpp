#include "websocket_server/frame_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "server_core/receive_step.h"
#include "websocket_server/frame_header.h"

namespace nerlo {
namespace {

const char16_t* OpcodeName(uint32_t opcode) {
    switch (opcode) {
        case kOpContinuation:
            return u"CONTINUATION_FRAME";
        case kOpText:
            return u"TEXT_FRAME";
        case kOpBinary:
            return u"BINARY_FRAME";
        case kOpClose:
            return u"CONNECTION_CLOSE_FRAME";
        case kOpPing:
            return u"PING_FRAME";
        case kOpPong:
            return u"PONG_FRAME";
        default:
            return u"UNKNOWN_FRAME";
    }
}

// XORs the payload with the repeated 4-byte key, sixteen or eight bytes at a time.
void UnmaskPayload(uint8_t* payload, size_t length, const std::array<uint8_t, 4>& key) {
    uint8_t pattern[8];
    for (size_t k = 0; k < 8; ++k) pattern[k] = key[k % 4];
    uint64_t mask;
    // Copying the pattern bytes into the word keeps the key in memory order, so the result does
    // not depend on the machine's byte order.
    std::memcpy(&mask, pattern, sizeof mask);
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i wide = _mm_set1_epi64x(static_cast<long long>(mask));
    for (; i + 16 <= length; i += 16) {
        auto* at = reinterpret_cast<__m128i*>(payload + i);
        _mm_storeu_si128(at, _mm_xor_si128(_mm_loadu_si128(at), wide));
    }
#endif
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        std::memcpy(&word, payload + i, sizeof word);
        word ^= mask;
        std::memcpy(payload + i, &word, sizeof word);
    }
    // The wide steps advance by multiples of four, so key[i % 4] is still in phase here. With 29
    // bytes and SSE2, one step of 16 and one of 8 leave i = 24, and the last five bytes start
    // again at key[0].
    for (; i < length; ++i) payload[i] ^= key[i % 4];
}

// The ERROR line of a header that needs more bytes, by its length form.
const char16_t* SizeLineFor(FrameHeaderForm form) {
    switch (form) {
        case FrameHeaderForm::Length16:
            return u"RecvWebSockHeaderPart> (%s:%d) FRAME16_HEADER, Set m_nWebSockHeaderBufferSize = %d";
        case FrameHeaderForm::Length64:
            return u"RecvWebSockHeaderPart> (%s:%d) FRAME64_HEADER, Set m_nWebSockHeaderBufferSize = %d";
        case FrameHeaderForm::Short:
            break;
    }
    return u"RecvWebSockHeaderPart> (%s:%d) FRAME_HEADER, Set m_nWebSockHeaderBufferSize = %d";
}

}  // namespace

// Two bytes are the smallest header and enough to tell how long the whole one is. The fragment
// chain is left alone, because control frames may come between the fragments of a message.
void FrameReader::StartNextFrame() {
    m_nWebSockBodyBufferPos = 0;
    m_nWebSockBodyLength = 0;
    m_nWebSockHeaderBufferPos = 0;
    m_nWebSockHeaderBufferSize = 2;
    m_nRecvWebSockHeaderFlag = 0;
}

int32_t FrameReader::RecvWebSockHeaderPart() {
    log_.Write(kLogInfo,
               u"RecvWebSockHeaderPart> (%s:%d) m_nWebSockHeaderBufferPos = %d, m_nWebSockHeaderBufferSize = %d",
               m_nWebSockHeaderBufferPos, m_nWebSockHeaderBufferSize);
    const int32_t count =
        ReceiveStep(port_, log_, u"RecvWebSockHeaderPart", m_pWebSockHeaderBuffer.data() + m_nWebSockHeaderBufferPos,
                    m_nWebSockHeaderBufferSize - m_nWebSockHeaderBufferPos);
    if (count <= 0) return count;
    m_nWebSockHeaderBufferPos += count;
    if (m_nWebSockHeaderBufferPos < m_nWebSockHeaderBufferSize) return count;

    const uint8_t* bytes = m_pWebSockHeaderBuffer.data();
    const HeaderDecoding decoding = DecodeFrameHeader({bytes, static_cast<size_t>(m_nWebSockHeaderBufferPos)});
    log_.Write(kLogInfo, u"RecvWebSockHeaderPart> (%s:%d) Receive() payload_len = %d, mask = %d", decoding.lengthCode,
               decoding.mask);
    if (!decoding.header) {
        m_nWebSockHeaderBufferSize = decoding.headerSize;
        // Kept as is: the header's next size is logged at ERROR, as the existing logs have it.
        log_.Write(kLogError, SizeLineFor(decoding.form), m_nWebSockHeaderBufferSize);
    }
    m_nRecvWebSockHeaderFlag = decoding.header ? 1 : 0;
    log_.Write(kLogInfo,
               u"RecvWebSockHeaderPart> (%s:%d) m_nWebSockHeaderBufferSize = %d, m_nRecvWebSockHeaderFlag = %d",
               m_nWebSockHeaderBufferSize, m_nRecvWebSockHeaderFlag);
    if (!decoding.header) return count;

    const FrameHeader& header = *decoding.header;
    log_.Log().WriteHexDump(m_nWebSockHeaderBufferPos, bytes);
    if (header.masked) {
        m_pWebSockMaskingKey = header.maskingKey;
        log_.Write(kLogInfo,
                   u"RecvWebSockHeaderPart> (%s:%d) bMask = %d, m_pWebSockMaskingKey = 0x%02X 0x%02X 0x%02X 0x%02X", 1,
                   m_pWebSockMaskingKey[0], m_pWebSockMaskingKey[1], m_pWebSockMaskingKey[2], m_pWebSockMaskingKey[3]);
    }
    m_nWebSockBodyLength = header.payloadLength;
    // Kept as is: the payload length is logged at ERROR, as the existing logs have it.
    log_.Write(kLogError, u"RecvWebSockHeaderPart> (%s:%d) m_nWebSockBodyLength = %d", m_nWebSockBodyLength);
    if ((header.opcode & 0x8) != 0 && header.payloadLength > kMaxControlPayloadLength) {
        log_.Write(kLogError, u"RecvWebSockHeaderPart> (%s:%d) Control Frame Too Long, opcode = %d, Length = %I64u",
                   header.opcode, header.payloadLength);
        SendCloseStatus(kCloseProtocolError);
        return kHeaderControlFrameTooLong;
    }

    if (header.payloadLength == 0) {
        HandleWebSockRecvData(bytes, 0);
        StartNextFrame();
        return count;
    }
    if (AllocWebSockRecvBuffer() != 0) return kHeaderPayloadNotHeld;
    return count;
}

int32_t FrameReader::AllocWebSockRecvBuffer() {
    const bool refused = m_nWebSockBodyLength > maxMessageLength_;
    if (refused) {
        log_.Write(kLogError, u"AllocWebSockRecvBuffer> (%s:%d) Payload Length Refused, Length = %I64u, Limit = %I64u",
                   m_nWebSockBodyLength, maxMessageLength_);
    }
    // Only the first part is allocated now; the block grows as the payload arrives.
    if (refused || !m_pWebSockBodyBuffer.Start(static_cast<size_t>(m_nWebSockBodyLength))) {
        // A refused length stands for the allocation that would fail: the same line and text.
        PayloadNotHeld(static_cast<int32_t>(m_nWebSockBodyLength));
        return -1;
    }
    log_.Write(kLogInfo, u"AllocWebSockRecvBuffer> (%s:%d) Init Buffer, Set m_nWebSockBodyBufferPos = 0");
    m_nWebSockBodyBufferPos = 0;
    ExpectRestOfPayload();
    return 0;
}

void FrameReader::PayloadNotHeld(int32_t nSize) {
    log_.Write(kLogError, u"AllocWebSockRecvBuffer> (%s:%d) malloc(%d) Fail, ErrCode = %d", nSize, ENOMEM);
    log_.Log().LogErrorText(ENOMEM);
    SendCloseStatus(kCloseMessageTooBig);
}

int32_t FrameReader::PayloadRoom() {
    const auto pos = static_cast<size_t>(m_nWebSockBodyBufferPos);
    const size_t room = m_pWebSockBodyBuffer.RoomAt(pos);
    return static_cast<int32_t>(std::min<uint64_t>(room, m_nWebSockBodyLength - pos));
}

void FrameReader::ExpectRestOfPayload() {
    // Only into what the block holds: a growth (and its failure) belongs to the next receive.
    const auto pos = static_cast<size_t>(m_nWebSockBodyBufferPos);
    const auto room =
        static_cast<int32_t>(std::min<uint64_t>(m_pWebSockBodyBuffer.HeldFrom(pos), m_nWebSockBodyLength - pos));
    if (room > 0) port_.ExpectNextReceive(m_pWebSockBodyBuffer.At(pos), room);
}

int32_t FrameReader::RecvWebSockBodyPart() {
    const int32_t bodyLength = static_cast<int32_t>(m_nWebSockBodyLength);
    const int32_t room = PayloadRoom();
    if (room == 0) {
        PayloadNotHeld(static_cast<int32_t>(m_pWebSockBodyBuffer.NextSize()));
        return kHeaderPayloadNotHeld;
    }
    uint8_t* at = m_pWebSockBodyBuffer.At(static_cast<size_t>(m_nWebSockBodyBufferPos));
    const int32_t count = ReceiveStep(port_, log_, u"RecvWebSockBodyPart", at, room);
    if (count <= 0) return count;
    log_.Log().WriteHexDump(count, at);
    m_nWebSockBodyBufferPos += count;
    if (m_nWebSockBodyBufferPos == bodyLength) {
        log_.Write(kLogInfo, u"RecvWebSockBodyPart> (%s:%d) Call FireRecvData()");
        handlingPayload_ = true;
        HandleWebSockRecvData(m_pWebSockHeaderBuffer.data(), bodyLength);
        handlingPayload_ = false;
        FreeWebSockRecvBuffer();
        StartNextFrame();
    } else {
        ExpectRestOfPayload();
    }
    return count;
}

void FrameReader::FreeWebSockRecvBuffer() {
    log_.Write(kLogInfo, u"FreeWebSockRecvBuffer> (%s:%d) Free m_pWebSockBodyBuffer, Reset Variable");
    m_pWebSockBodyBuffer.Reset();
}

void FrameReader::DiscardWebSockRecvBuffer() {
    if (handlingPayload_) return;
    m_pWebSockBodyBuffer.Reset();
    StartNextFrame();
}

void FrameReader::SendCloseStatus(uint16_t status) {
    // The status goes out with its high byte first: 1002 (0x03EA) becomes 0x03 0xEA. Only the
    // frame is sent here; closing the session is left to the caller.
    const uint8_t payload[2] = {static_cast<uint8_t>(status >> 8), static_cast<uint8_t>(status & 0xFF)};
    log_.Write(kLogError, u"SendCloseFrame> (%s:%d) nStatusCode = %d, strReason = %s", status, u"");
    port_.SendData(kOpClose, static_cast<int32_t>(sizeof payload), payload, nullptr);
}

void FrameReader::FreeChainDataBuffer() {
    if (!m_pChainDataBuffer) return;
    log_.Write(kLogInfo, u"FreeChainDataBuffer> (%s:%d) Free m_pChainDataBuffer, Reset Variable");
    m_pChainDataBuffer.reset();
    m_nChainDataLength = 0;
}

// Reads the mask bit and the key of the current frame, so it must run before the next header is
// received. An unmasked payload is left as it is and nothing is logged.
void FrameReader::Unmask(uint8_t* pPayload, int32_t nLen, const char16_t* afterDecodingFormat) {
    if ((m_pWebSockHeaderBuffer[1] & 0x80) == 0) return;
    UnmaskPayload(pPayload, static_cast<size_t>(nLen), m_pWebSockMaskingKey);
    log_.Write(kLogDebug, afterDecodingFormat, nLen);
    log_.Log().WriteHexDump(nLen, pPayload);
}

int32_t FrameReader::HandleWebSockRecvData(const uint8_t* pFrameHeader, int32_t nLen) {
    uint8_t* pPayload = m_pWebSockBodyBuffer ? m_pWebSockBodyBuffer.At(0) : nullptr;
    const int32_t fin = pFrameHeader[0] >> 7;
    const uint32_t opcode = pFrameHeader[0] & 0x0F;
    log_.Write(kLogInfo, u"HandleWebSockRecvData> (%s:%d) pFrameHeader->fin = %d, nLen = %d", fin, nLen);
    log_.Write(kLogInfo, u"HandleWebSockRecvData> (%s:%d) opcode = (%d) %s", opcode, OpcodeName(opcode));

    constexpr const char16_t* kAfterDecoding = u"HandleWebSockRecvData> (%s:%d) After Decoding, Data Length = %d";
    switch (opcode) {
        case kOpContinuation:
        case kOpText:
            Unmask(pPayload, nLen, kAfterDecoding);
            HandleTextOrContinuation(fin == 1, nLen);
            break;
        case kOpClose:
            log_.Write(kLogInfo, u"HandleWebSockRecvData> (%s:%d) m_nSendCloseFrameFlag = %d",
                       port_.SendCloseFrameFlag());
            Unmask(pPayload, nLen, kAfterDecoding);
            if (port_.SendCloseFrameFlag() == 1) {
                log_.Write(kLogDebug,
                           u"HandleWebSockRecvData> (%s:%d) Recv Response CONNECTION_CLOSE_FRAME, Data Length = %d",
                           nLen);
            } else {
                log_.Write(
                    kLogDebug,
                    u"HandleWebSockRecvData> (%s:%d) Try to Send Response CONNECTION_CLOSE_FRAME, Data Length = %d",
                    nLen);
                port_.SendData(kOpClose, nLen, pPayload, nullptr);
            }
            log_.Write(kLogDebug, u"HandleWebSockRecvData> (%s:%d) Call CloseSession, FireEvent = true");
            port_.CloseSession(1);
            break;
        case kOpPing:
            // Kept as is: a ping's decoding line carries the body reader's prefix.
            Unmask(pPayload, nLen, u"RecvWebSockBodyPart> (%s:%d) After Decoding, Data Length = %d");
            log_.Write(kLogDebug, u"HandleWebSockRecvData> (%s:%d) Try to Send Response PONG_FRAME, Data Length = %d",
                       nLen);
            port_.SendData(kOpPong, nLen, pPayload, nullptr);
            break;
        default:
            // Binary, pong and unknown frames end with their log line.
            break;
    }
    return 0;
}

void FrameReader::HandleTextOrContinuation(bool fin, int32_t nLen) {
    uint8_t* pPayload = m_pWebSockBodyBuffer ? m_pWebSockBodyBuffer.At(0) : nullptr;
    const bool inProgress = MessageInProgress();
    // Kept as is: which fragment a frame is goes to the log at ERROR, as the existing logs have it.
    if (fin && !inProgress) {
        log_.Write(kLogError, u"HandleWebSockRecvData> (%s:%d) ONLY PACKET");
        // The payload buffer (length + 1 zeroed bytes) goes with the message.
        port_.HandOverMessageBlock(nLen, m_pWebSockBodyBuffer.Take());
        return;
    }
    if (fin) {
        log_.Write(kLogError, u"HandleWebSockRecvData> (%s:%d) LAST PACKET");
        if (!AppendToChain(pPayload, nLen, ChainStep::Last)) return;
        HandOverChain();
        return;
    }
    log_.Write(kLogError, inProgress ? u"HandleWebSockRecvData> (%s:%d) MIDDLE PACKET"
                                     : u"HandleWebSockRecvData> (%s:%d) FIRST PACKET");
    AppendToChain(pPayload, nLen, inProgress ? ChainStep::Middle : ChainStep::First);
}

void FrameReader::HandOverChain() {
    // A message made only of empty fragments has length 0 and is passed on with an empty block,
    // just like a single empty frame.
    const int32_t length = m_nChainDataLength;
    port_.HandOverMessageBlock(length, length > 0 ? std::move(m_pChainDataBuffer) : HeapBlock());
    // Released here whether the message took the chain or, empty, left it.
    log_.Write(kLogInfo, u"FreeChainDataBuffer> (%s:%d) Free m_pChainDataBuffer, Reset Variable");
    // FreeChainDataBuffer would not do here: once the block has been moved out it returns early,
    // and the old length would shift the next message's first fragment.
    m_pChainDataBuffer.reset();
    m_nChainDataLength = 0;
}

// Adds one fragment to the chain, creating it on the first. Returns false when the total passes
// the limit or memory runs out; by then the close status is sent and the session closed.
bool FrameReader::AppendToChain(const uint8_t* pPayload, int32_t nLen, ChainStep step) {
    const bool first = step == ChainStep::First;
    // The sum is formed in 64 bits, so two int32_t lengths cannot overflow before the limit is
    // checked.
    const uint64_t total = static_cast<uint64_t>(m_nChainDataLength) + static_cast<uint64_t>(nLen);
    // One byte more for the NUL the stored message ends with; grown to the exact
    // new size (a large block is moved by the allocator's page remapping, not copied).
    const bool allocated =
        total <= maxMessageLength_ && (first ? static_cast<bool>(m_pChainDataBuffer = AllocZeroed(total + 1))
                                             : Reallocate(m_pChainDataBuffer, total + 1));
    if (!allocated) {
        log_.Write(kLogError, u"HandleWebSockRecvData> (%s:%d) Fail ReAllocate m_pChainDataBuffer Buffer, nLen = %d",
                   total);
        log_.Log().LogErrorText(ENOMEM);
        SendCloseStatus(kCloseMessageTooBig);
        port_.CloseSession(1);
        return false;
    }
    if (first) {
        log_.Write(kLogInfo, u"HandleWebSockRecvData> (%s:%d) Allocate m_pChainDataBuffer Buffer, nLen = %d", nLen);
    } else if (step == ChainStep::Middle) {
        log_.Write(kLogInfo, u"HandleWebSockRecvData> (%s:%d) ReAllocate m_pChainDataBuffer Buffer, nLen = %d",
                   static_cast<int32_t>(total));
    }
    // An empty fragment has a null payload pointer, which memcpy must not be given even for zero
    // bytes.
    if (nLen > 0) std::memcpy(m_pChainDataBuffer.get() + m_nChainDataLength, pPayload, static_cast<size_t>(nLen));
    m_nChainDataLength = static_cast<int32_t>(total);
    // The new bytes overwrite the previous terminator, so it is set again each time. After 3 bytes
    // it sits at index 3; 4 more bytes fill 3 to 6 and it moves to 7, the last byte of the 8
    // allocated.
    m_pChainDataBuffer[total] = 0;
    return true;
}

}  // namespace nerlo
