// The two wire formats as the benchmark programs write and read them: WebSocket
// frame headers (RFC 6455 section 5.2) and the TCP server's fixed-width decimal
// length field. Header-only so the load generator and the baseline servers share
// one definition without a library of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace nerlo::bench {

inline constexpr size_t kMaxFrameHeader = 14;

// Writes the header of a final text frame with the given payload length;
// masked adds the MASK bit and the 4-byte key. Returns the header length.
inline size_t WriteTextFrameHeader(uint8_t* out, uint64_t length, const uint8_t* maskKey) {
    const uint8_t maskBit = maskKey ? 0x80 : 0x00;
    size_t n = 0;
    out[n++] = 0x81;
    if (length <= 125) {
        out[n++] = static_cast<uint8_t>(maskBit | length);
    } else if (length <= 0xFFFF) {
        out[n++] = static_cast<uint8_t>(maskBit | 126);
        out[n++] = static_cast<uint8_t>(length >> 8);
        out[n++] = static_cast<uint8_t>(length);
    } else {
        out[n++] = static_cast<uint8_t>(maskBit | 127);
        for (int shift = 56; shift >= 0; shift -= 8) out[n++] = static_cast<uint8_t>(length >> shift);
    }
    if (maskKey) {
        std::memcpy(out + n, maskKey, 4);
        n += 4;
    }
    return n;
}

// The whole header length once its first two bytes are known.
inline size_t FrameHeaderLength(uint8_t second) {
    const size_t code = second & 0x7F;
    const size_t base = code == 126 ? 4 : code == 127 ? 10 : 2;
    return base + ((second & 0x80) ? 4 : 0);
}

struct FrameHeader {
    uint8_t opcode = 0;
    bool fin = false;
    bool masked = false;
    uint64_t length = 0;
    uint8_t maskKey[4] = {};
};

// Reads a complete header of FrameHeaderLength(bytes[1]) bytes.
inline FrameHeader ReadFrameHeader(const uint8_t* bytes) {
    FrameHeader header;
    header.fin = (bytes[0] & 0x80) != 0;
    header.opcode = bytes[0] & 0x0F;
    header.masked = (bytes[1] & 0x80) != 0;
    const uint8_t code = bytes[1] & 0x7F;
    size_t at = 2;
    if (code == 126) {
        header.length = (uint64_t{bytes[2]} << 8) | bytes[3];
        at = 4;
    } else if (code == 127) {
        for (int i = 0; i < 8; ++i) header.length = (header.length << 8) | bytes[2 + i];
        at = 10;
    } else {
        header.length = code;
    }
    if (header.masked) std::memcpy(header.maskKey, bytes + at, 4);
    return header;
}

// XORs length bytes from in to out with the key, starting at key byte phase
// (the payload offset mod 4); eight bytes at a time. out may equal in.
inline void ApplyMask(const uint8_t* in, uint8_t* out, size_t length, const uint8_t key[4], size_t phase) {
    uint8_t rotated[8];
    for (size_t i = 0; i < 8; ++i) rotated[i] = key[(phase + i) & 3];
    uint64_t word;
    std::memcpy(&word, rotated, 8);
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t chunk;
        std::memcpy(&chunk, in + i, 8);
        chunk ^= word;
        std::memcpy(out + i, &chunk, 8);
    }
    for (; i < length; ++i) out[i] = in[i] ^ rotated[i & 7];
}

// The length field: value in decimal, left-padded with '0' to width digits.
// False when the value needs more digits than width.
inline bool WriteLengthField(char* out, size_t width, uint64_t value) {
    for (size_t i = width; i-- > 0;) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return value == 0;
}

// The value of a received field of plain digits; -1 when any byte is not a digit.
inline int64_t ReadLengthField(const char* field, size_t width) {
    int64_t value = 0;
    for (size_t i = 0; i < width; ++i) {
        if (field[i] < '0' || field[i] > '9') return -1;
        value = value * 10 + (field[i] - '0');
    }
    return value;
}

}  // namespace nerlo::bench
