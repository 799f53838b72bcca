/*
 * Turns the received bytes of one session into replies, working directly on its two buffers. A
 * WebSocket session first passes through the HTTP upgrade and then through the frame loop, while
 * length-prefixed messages go straight to their own loop. Both loops consume a message only once
 * it is held whole, so an incomplete one stays at the front of the input and its total size is
 * reported as the need for the next receive. The functions keep no state of their own between
 * calls: the phase and the buffers belong to the caller.
 */
#include "bench/baseline/echo_framing.h"

#include <string>
#include <string_view>

#include "bench/common/wire.h"
#include "websocket_server/accept_value.h"

namespace nerlo::bench {
namespace {

constexpr size_t kMaxRequest = 8192;

char Lower(char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
}

std::string KeyOf(std::string_view request) {
    constexpr std::string_view kName = "sec-websocket-key:";
    // Starting at the first line break skips the request line. Each round looks at the line after
    // a break, and an absent header gives an empty result.
    for (size_t at = request.find("\r\n"); at != std::string_view::npos; at = request.find("\r\n", at + 2)) {
        std::string_view line = request.substr(at + 2, request.find("\r\n", at + 2) - (at + 2));
        // Guards the comparison below, which reads as many characters as the name has.
        if (line.size() < kName.size()) continue;
        bool same = true;
        for (size_t i = 0; i < kName.size() && same; ++i) same = Lower(line[i]) == kName[i];
        if (!same) continue;
        line.remove_prefix(kName.size());
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
        return std::string(line);
    }
    return {};
}

EchoProgress Upgrade(ByteBuffer& in, ByteBuffer& out, bool& upgraded) {
    const std::string_view held(reinterpret_cast<const char*>(in.Data()), in.Size());
    const size_t end = held.find("\r\n\r\n");
    // The size of a request is unknown until its blank line arrives, so need stays 0, and more
    // than kMaxRequest bytes without one end the session.
    if (end == std::string_view::npos) return {held.size() > kMaxRequest ? EchoResult::kClose : EchoResult::kMore, 0};
    // Keeps the line break of the last header, so that each header line ends in one.
    const std::string key = KeyOf(held.substr(0, end + 2));
    const std::string response =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
        AcceptValueForKey(std::u16string(key.begin(), key.end())) + "\r\n\r\n";
    out.Append(response.data(), response.size());
    // held points into this buffer and must not be used from here on; key is a copy.
    in.Consume(end + 4);
    upgraded = true;
    return {};
}

}  // namespace

EchoProgress EchoWebSocket(ByteBuffer& in, ByteBuffer& out, bool& upgraded) {
    if (!upgraded) {
        EchoProgress progress = Upgrade(in, out, upgraded);
        // After a successful upgrade control falls through, so frames that came along with the
        // request are answered in the same pass.
        if (!upgraded) return progress;
    }
    while (in.Size() >= 2) {
        const uint8_t* bytes = in.Data();
        // A second byte of 0xFE means a masked frame with a 16-bit length: 4 bytes plus the 4-byte
        // key, so 8.
        const size_t headerLength = FrameHeaderLength(bytes[1]);
        if (in.Size() < headerLength) return {EchoResult::kMore, headerLength};
        const FrameHeader frame = ReadFrameHeader(bytes);
        const size_t total = headerLength + frame.length;
        if (in.Size() < total) return {EchoResult::kMore, total};
        if (frame.opcode != 0xA) {  // a pong needs no answer, a ping gets one
            const uint8_t opcode = frame.opcode == 0x9 ? 0xA : frame.opcode;
            uint8_t header[kMaxFrameHeader];
            // The helper writes a final text frame, so the first byte is replaced below with the
            // fin bit and opcode of the received frame. A final ping, 0x89, becomes the pong 0x8A.
            size_t n = WriteTextFrameHeader(header, frame.length, nullptr);
            header[0] = static_cast<uint8_t>((frame.fin ? 0x80 : 0) | opcode);
            uint8_t* to = out.Reserve(n + frame.length);
            std::memcpy(to, header, n);
            // Unmasking writes straight into the send buffer, so payload copy and XOR are one
            // pass.
            if (frame.masked)
                ApplyMask(bytes + headerLength, to + n, frame.length, frame.maskKey, 0);
            else
                std::memcpy(to + n, bytes + headerLength, frame.length);
            out.Commit(n + frame.length);
        }
        in.Consume(total);
        // The close frame has been echoed above; bytes after it stay unread.
        if (frame.opcode == 0x8) return {EchoResult::kClose, 0};
    }
    return {};
}

EchoProgress EchoLengthPrefixed(ByteBuffer& in, ByteBuffer& out, size_t width) {
    while (in.Size() >= width) {
        const int64_t length = ReadLengthField(reinterpret_cast<const char*>(in.Data()), width);
        // A field with a non-digit reads as -1, so it closes the session just as a length of zero
        // does.
        if (length <= 0) return {EchoResult::kClose, 0};
        const size_t total = width + static_cast<size_t>(length);
        if (in.Size() < total) return {EchoResult::kMore, total};
        // The field goes back with the payload: at width 4, "0005hello" is one message of 9 bytes.
        out.Append(in.Data(), total);
        in.Consume(total);
    }
    return {};
}

}  // namespace nerlo::bench
