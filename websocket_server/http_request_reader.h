// The HTTP phase of a WebSocket session: collects one request (the header
// block in a 4096-byte area held while the request is read, then an announced
// body), answers it with the 101 upgrade or a 400 refusal that DecideUpgrade
// chose and, on the upgrade, tells the host and switches the session to frames.
// One receive call per notification; the request's
// content never reaches the host. The body's buffer grows as the body arrives,
// and a body announced longer than the message limit is refused as a buffer
// that cannot be had.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "server_core/arriving_block.h"
#include "server_core/heap_block.h"
#include "server_core/session_log.h"
#include "websocket_server/session_port.h"

namespace nerlo {

class HttpRequestReader {
  public:
    HttpRequestReader(SessionPort& port, const SessionLog& log, uint64_t nMaxBodyLength)
        : port_(port), log_(log), maxBodyLength_(nMaxBodyLength) {}

    // True while an announced body is being collected (then RecvHttpBodyPart reads).
    bool CollectingBody() const { return m_nHttpBodyLength != 0; }

    // 0 would block, request handled or body started; positive: bytes received,
    // header incomplete; -1 receive failed; -2 peer closed or 4096 bytes without
    // a delimiter; -4 no body buffer.
    int32_t RecvHttpHeaderPart();
    // 0 or positive: go on; -1 receive failed; -2 peer closed; -4 the body
    // buffer cannot grow.
    int32_t RecvHttpBodyPart();

    // The raw value after "key:" on the header block, cut to fit the field;
    // the length from the colon to the line's end (0: none).
    // Kept as is: a search of the raw block (first match anywhere, ASCII case
    // ignored as in every header name look-up), not the parsed fields of
    // DecideUpgrade; the Origin and Content-Length lookups are defined this way
    // and can differ from them (a key inside another header's name is found;
    // the first line wins).
    int32_t GetHttpHeaderValue(int32_t nKeyLength, const char* pKey, char* pOutput, size_t nOutputCapacity);
    // 1 upgraded, 0 refused with 400.
    int32_t HandleHttpRecvData(const char* pHeaderBlock);
    // Drops the body buffer and starts the next request at position 0.
    void FreeHttpRecvBuffer();

    const char* OriginValue() const { return originValue_.c_str(); }
    int32_t HttpBodyLength() const { return m_nHttpBodyLength; }

  private:
    int32_t AllocRecvBuffer();
    void HandleRequestAndReset();

    // The failure lines of a body buffer of the announced length not had; -1.
    int32_t BodyNotHeld();

    SessionPort& port_;
    SessionLog log_;
    const uint64_t maxBodyLength_;

    // Held only while a request is being read: an upgraded or closed session keeps none.
    HeapBlock m_pHttpHeaderBuffer;
    int32_t m_nHttpHeaderBufferPos = 0;
    const int32_t m_nHttpHeaderBufferSize = 4096;
    int32_t m_nHttpHeaderLength = 0;
    int32_t m_nHttpBodyLength = 0;
    ArrivingBlock m_pHttpBodyBuffer;
    int32_t m_nBodyBufferPos = 0;
    std::array<char, 32> m_pContentLengthValue{};
    std::string originValue_;  // at most 511 bytes, as the header field holds
};

}  // namespace nerlo
