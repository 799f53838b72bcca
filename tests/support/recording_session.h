// A WebSocket session without a socket: receives come from queued bytes (at
// most `chunk` bytes each), sends are recorded as the wire the client would
// read, and host events are counted. Used by the unit tests and the fuzzers.
#pragma once

#include <cerrno>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/utf.h"
#include "server_core/log_writer.h"
#include "websocket_server/frame_writer.h"
#include "websocket_server/session_port.h"
#include "websocket_server/websock_protocol.h"

namespace nerlo::test {

class RecordingSession : public SessionPort {
  public:
    explicit RecordingSession(uint64_t nMaxMessageLength = kMaxWebSockMessageLength)
        : log_(m_logObject, m_ip, port_), protocol(*this, log_, nMaxMessageLength) {}

    // Bytes for later receives, handed out at most chunk bytes per receive.
    void Queue(std::string_view bytes, size_t chunk = std::string_view::npos) {
        if (chunk == 0) chunk = 1;
        for (size_t at = 0; at < bytes.size(); at += chunk) m_pending.emplace_back(bytes.substr(at, chunk));
    }
    // Receive notifications while bytes wait and the session is open, as the
    // level-triggered loop delivers them.
    void Pump() {
        while (open && !m_pending.empty()) protocol.OnReceive(0);
    }
    void Feed(std::string_view bytes, size_t chunk = std::string_view::npos) {
        Queue(bytes, chunk);
        Pump();
    }
    // The next receive fails with this error code.
    void FailNextReceive(int code) { m_failCode = code; }
    // The peer closed: receives give 0 from now on.
    void PeerCloses() { m_peerClosed = true; }

    int32_t Receive(void* buffer, int32_t length) override {
        if (length <= 0) return 0;
        if (m_failCode != 0) {
            m_lastError = m_failCode;
            m_failCode = 0;
            return -1;
        }
        if (m_pending.empty()) {
            if (m_peerClosed) return 0;
            m_lastError = EWOULDBLOCK;
            return -1;
        }
        std::string& front = m_pending.front();
        const size_t n = std::min(front.size(), static_cast<size_t>(length));
        std::memcpy(buffer, front.data(), n);
        front.erase(0, n);
        if (front.empty()) m_pending.pop_front();
        return static_cast<int32_t>(n);
    }
    int32_t LastError() const override { return m_lastError; }
    int32_t SendRawData(int32_t length, const uint8_t* data) override {
        wire.append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
        return length;
    }
    int32_t SendData(uint32_t opcode, int32_t byteLength, const uint8_t* bytes, const char16_t* text) override {
        if (!open) return 3;
        std::vector<uint8_t> frame;
        const BuiltFrame built = BuildFrame(opcode, {bytes, static_cast<size_t>(byteLength)}, text, UINT64_MAX, frame);
        SendRawData(static_cast<int32_t>(built.frame.size()), built.frame.data());
        return 0;
    }
    void HandleSessionConnectedEvent() override {
        ++connectedEvents;
        wireAtConnected = wire.size();
    }
    void EnterFramePhase() override { protocol.EnterFramePhase(); }
    void HandOverMessage(int32_t length, const uint8_t* data) override {
        messages.emplace_back(data ? std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length))
                                   : std::string());
    }
    int32_t CloseSession(int16_t nFireEventFlag) override {
        if (open && nFireEventFlag == 1) ++closedEvents;
        open = false;
        protocol.ReleaseSessionBuffers();
        return 0;
    }
    int32_t SendCloseFrameFlag() const override { return sendCloseFrameFlag; }

    std::string wire;
    size_t wireAtConnected = 0;
    std::vector<std::string> messages;
    int connectedEvents = 0;
    int closedEvents = 0;
    bool open = true;
    int32_t sendCloseFrameFlag = 0;

  private:
    CMyLog m_logObject;
    std::u16string m_ip = u"127.0.0.1";
    uint32_t port_ = 50000;
    SessionLog log_;
    std::deque<std::string> m_pending;
    int m_failCode = 0;
    int m_lastError = 0;
    bool m_peerClosed = false;

  public:
    WebSockProtocol protocol;
};

}  // namespace nerlo::test
