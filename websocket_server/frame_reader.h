// The frame phase of a WebSocket session: reads exactly one frame at a time
// (2 header bytes, then the rest of the header once its size is known, then
// exactly the payload), unmasks it, joins text and continuation frames into
// messages, answers pings and close frames and drops everything else.
//
// Lengths from the wire are taken in 64 bits. A payload, or a message total,
// over the message limit (2^31 - 1 bytes unless set lower) is refused with a
// close frame 1009 and closes the session, as does a 64-bit length code whose
// high four bytes are not zero: a reader that ignored them would misread every
// later byte of the stream. A control frame (close, ping, pong) longer than
// 125 bytes, which no conforming client sends, gets a close frame 1002 and
// closes the session, so no reply the server writes is longer either.
//
// The payload block grows as the payload arrives (ArrivingBlock), so a length
// the peer only claims is never reserved; a growth that is refused ends the
// session as a payload that cannot be held does (close frame 1009).
//
// A complete message is handed over with the block it was received in (the
// payload buffer of a single frame, or the chain of a fragmented message), so
// its bytes are kept once from the socket to GetData.
#pragma once

#include <array>
#include <cstdint>

#include "server_core/arriving_block.h"
#include "server_core/heap_block.h"
#include "server_core/session_log.h"
#include "websocket_server/message_limit.h"
#include "websocket_server/session_port.h"

namespace nerlo {

// Longest payload of a control frame.
inline constexpr uint64_t kMaxControlPayloadLength = 125;
// Close statuses this reader sends before it closes the session.
inline constexpr uint16_t kCloseProtocolError = 1002;
inline constexpr uint16_t kClosePolicyViolation = 1008;  // a peer stalled inside a frame or message
inline constexpr uint16_t kCloseMessageTooBig = 1009;
// RecvWebSockHeaderPart's failures of its own, besides the receive step's
// (server_core/receive_step.h); RecvWebSockBodyPart's growth failure is the first.
inline constexpr int32_t kHeaderPayloadNotHeld = -4;
inline constexpr int32_t kHeaderControlFrameTooLong = -5;

enum WebSockOpcode : uint32_t {
    kOpContinuation = 0x0,
    kOpText = 0x1,
    kOpBinary = 0x2,
    kOpClose = 0x8,
    kOpPing = 0x9,
    kOpPong = 0xA,
};

class FrameReader {
  public:
    FrameReader(SessionPort& port, const SessionLog& log, uint64_t nMaxMessageLength = kMaxWebSockMessageLength)
        : port_(port), log_(log), maxMessageLength_(nMaxMessageLength) {}

    // True once a header is complete and its payload is being received.
    bool ReadingPayload() const { return m_nWebSockBodyLength != 0; }

    // 0 would block; positive: bytes received; -1 receive failed; -2 peer
    // closed; kHeaderPayloadNotHeld (too long or not allocated);
    // kHeaderControlFrameTooLong (a control frame longer than 125 bytes).
    int32_t RecvWebSockHeaderPart();
    // 0 or positive: go on; -1 receive failed; -2 peer closed;
    // kHeaderPayloadNotHeld when the payload block cannot grow.
    int32_t RecvWebSockBodyPart();

    // The next receive starts a new frame header.
    void StartNextFrame();
    // Drops the message in progress.
    void FreeChainDataBuffer();
    // A closed session drops an unfinished payload without a line and starts
    // over at a frame header; a payload being handled right now is freed by its
    // reader when the handling is over.
    void DiscardWebSockRecvBuffer();

    bool MessageInProgress() const { return static_cast<bool>(m_pChainDataBuffer); }
    // Part of a frame header or payload, or of a fragmented message, is in.
    bool InsideMessage() const { return m_nWebSockHeaderBufferPos > 0 || ReadingPayload() || MessageInProgress(); }
    // A close frame with this status and no reason (the session closes after it).
    void SendCloseStatus(uint16_t status);
    bool HoldsPayloadBuffer() const { return static_cast<bool>(m_pWebSockBodyBuffer); }

  private:
    // Handles the complete frame whose payload is m_pWebSockBodyBuffer (none
    // when nLen is 0); always 0.
    int32_t HandleWebSockRecvData(const uint8_t* pFrameHeader, int32_t nLen);
    int32_t AllocWebSockRecvBuffer();
    // The malloc line and text of a payload block of nSize bytes not held, and the close frame 1009.
    void PayloadNotHeld(int32_t nSize);
    // Bytes the next payload receive may take at m_nWebSockBodyBufferPos (the
    // block grown when full); 0 when it cannot grow.
    int32_t PayloadRoom();
    // Tells the port where the next payload receive goes.
    void ExpectRestOfPayload();
    // The payload buffer's release at the end of a frame, also when the
    // message took it over or a close already dropped it.
    void FreeWebSockRecvBuffer();
    // Hands the joined message over with its chain, which is released here.
    void HandOverChain();
    // Which fragment of a message is appended: the first allocates the chain,
    // the others grow it (only a middle one logs the new length).
    enum class ChainStep { First, Middle, Last };
    // Appends a fragment to the chain; false (session closed) when it cannot.
    bool AppendToChain(const uint8_t* pPayload, int32_t nLen, ChainStep step);
    void HandleTextOrContinuation(bool fin, int32_t nLen);
    void Unmask(uint8_t* pPayload, int32_t nLen, const char16_t* afterDecodingFormat);

    SessionPort& port_;
    SessionLog log_;
    const uint64_t maxMessageLength_;

    int32_t m_nWebSockHeaderBufferSize = 2;
    int32_t m_nWebSockHeaderBufferPos = 0;
    uint64_t m_nWebSockBodyLength = 0;
    std::array<uint8_t, 14> m_pWebSockHeaderBuffer{};
    int32_t m_nRecvWebSockHeaderFlag = 0;
    std::array<uint8_t, 4> m_pWebSockMaskingKey{};
    ArrivingBlock m_pWebSockBodyBuffer;
    bool handlingPayload_ = false;
    int32_t m_nWebSockBodyBufferPos = 0;
    HeapBlock m_pChainDataBuffer;
    int32_t m_nChainDataLength = 0;
};

}  // namespace nerlo
