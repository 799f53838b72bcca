// Frames as a client writes them and the server's wire as a client reads it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nerlo::test {

// A fixed key makes the masked frames the same, byte for byte, on each run.
inline constexpr std::array<uint8_t, 4> kTestMask = {0x37, 0xFA, 0x21, 0x3D};

// The forced forms write a short payload with a longer length field than it needs, which
// WebSocket's shortest-length rule forbids.
enum class LengthForm { Shortest, Force16, Force64 };

// One client frame; masked with kTestMask unless masked is false.
inline std::string ClientFrame(uint8_t opcode, std::string_view payload, bool fin = true, bool masked = true,
                               LengthForm form = LengthForm::Shortest) {
    std::string frame;
    frame.push_back(static_cast<char>((fin ? 0x80 : 0x00) | (opcode & 0x0F)));
    const uint8_t maskBit = masked ? 0x80 : 0x00;
    const uint64_t n = payload.size();
    // Up to 125 the length fits in the second byte; 126 and 127 there announce 2 or 8 length
    // bytes, high byte first. A payload of 300 gives 126, 01, 2C. Above 65535 the 8-byte form is
    // used even with Force16.
    if (form == LengthForm::Force64 || n > 65535) {
        frame.push_back(static_cast<char>(maskBit | 127));
        for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>(n >> shift));
    } else if (form == LengthForm::Force16 || n > 125) {
        frame.push_back(static_cast<char>(maskBit | 126));
        frame.push_back(static_cast<char>(n >> 8));
        frame.push_back(static_cast<char>(n));
    } else {
        frame.push_back(static_cast<char>(maskBit | n));
    }
    if (masked) frame.append(reinterpret_cast<const char*>(kTestMask.data()), kTestMask.size());
    for (size_t i = 0; i < payload.size(); ++i) {
        frame.push_back(static_cast<char>(masked ? payload[i] ^ kTestMask[i % 4] : payload[i]));
    }
    return frame;
}

// The headerSize covers the extended length and the mask key, so a test can check which length
// form was written.
struct ServerFrame {
    bool fin;
    uint8_t opcode;
    bool masked;
    size_t headerSize;
    std::string payload;
};

// Splits the wire into frames; nullopt when it ends inside a frame.
inline std::optional<std::vector<ServerFrame>> ParseServerFrames(std::string_view wire) {
    std::vector<ServerFrame> frames;
    size_t at = 0;
    while (at < wire.size()) {
        if (wire.size() - at < 2) return std::nullopt;
        const auto b0 = static_cast<uint8_t>(wire[at]);
        const auto b1 = static_cast<uint8_t>(wire[at + 1]);
        size_t header = 2;
        uint64_t n = b1 & 0x7F;
        // Picks the extra length bytes from the marker, before n is replaced by the real length.
        const size_t extra = n == 126 ? 2 : n == 127 ? 8 : 0;
        if (wire.size() - at < header + extra) return std::nullopt;
        if (extra > 0) {
            n = 0;
            for (size_t i = 0; i < extra; ++i) n = (n << 8) | static_cast<uint8_t>(wire[at + 2 + i]);
            header += extra;
        }
        // The key is only skipped: the payload of a masked frame is returned as sent, still
        // masked.
        if (b1 & 0x80) header += 4;
        if (wire.size() - at < header + n) return std::nullopt;
        frames.push_back({(b0 & 0x80) != 0, static_cast<uint8_t>(b0 & 0x0F), (b1 & 0x80) != 0, header,
                          std::string(wire.substr(at + header, n))});
        at += header + n;
    }
    return frames;
}

}  // namespace nerlo::test
