#include "websocket_server/frame_writer.h"

#include <algorithm>
#include <cstring>

#include "platform/text/utf.h"

namespace nerlo {
namespace {

// The longest header: two bytes and a 64-bit length.
constexpr size_t kHeaderRoom = 10;
// What the encoder needs free to go on (its 16-byte steps, and more to grow by).
constexpr size_t kEncodeRoom = 64;

// Texts are encoded in one pass while the buffer grows up to this; the rest of a
// longer one is counted first and the buffer sized once, so a text too long to
// send is never built.
constexpr size_t kOnePassLimit = 64 * 1024 * 1024;

// Encodes text after the payload's first `at` bytes, growing frame; returns the
// text's UTF-8 length, with built false when the payload would pass maxPayload.
uint64_t PutText(const char16_t* text, size_t at, uint64_t maxPayload, std::vector<uint8_t>& frame, bool& built) {
    built = true;
    if (!text) return 0;
    const size_t start = at;
    const char16_t* p = text;
    const size_t onePassEnd = kHeaderRoom + kOnePassLimit + kEncodeRoom;
    for (;;) {
        if (frame.size() < kHeaderRoom + at + kEncodeRoom)
            frame.resize(std::min(std::max(frame.size() * 2, kHeaderRoom + at + kEncodeRoom), onePassEnd));
        char* out = reinterpret_cast<char*>(frame.data()) + kHeaderRoom + at;
        char* const from = out;
        p = EncodeUtf8UntilNul(p, out, reinterpret_cast<const char*>(frame.data() + frame.size()));
        at += static_cast<size_t>(out - from);
        if (*p == 0) return at - start;
        if (frame.size() >= onePassEnd) break;
    }
    size_t units = 0;
    const size_t rest = TerminatedUtf8Length(p, units);
    if (at + rest > maxPayload) {
        built = false;
        return at - start + rest;
    }
    frame.resize(kHeaderRoom + at + rest);
    EncodeUtf8(std::u16string_view(p, units), reinterpret_cast<char*>(frame.data()) + kHeaderRoom + at);
    return at - start + rest;
}

}  // namespace

FrameHeaderForm HeaderFormFor(uint64_t payloadLength) {
    if (payloadLength > 65535) return FrameHeaderForm::Length64;
    if (payloadLength > 125) return FrameHeaderForm::Length16;
    return FrameHeaderForm::Short;
}

BuiltFrame BuildFrame(uint32_t opcode, std::span<const uint8_t> bytes, const char16_t* text, uint64_t maxPayload,
                      std::vector<uint8_t>& frame) {
    if (frame.size() < kHeaderRoom + bytes.size()) frame.resize(kHeaderRoom + bytes.size());
    if (!bytes.empty()) std::memcpy(frame.data() + kHeaderRoom, bytes.data(), bytes.size());
    bool built = true;
    const uint64_t textLength = PutText(text, bytes.size(), maxPayload, frame, built);
    const uint64_t n = bytes.size() + textLength;
    if (!built || n > maxPayload) return {{}, n, textLength};

    const FrameHeaderForm form = HeaderFormFor(n);
    const size_t lengthBytes = form == FrameHeaderForm::Length64 ? 8 : form == FrameHeaderForm::Length16 ? 2 : 0;
    uint8_t* header = frame.data() + kHeaderRoom - 2 - lengthBytes;
    header[0] = static_cast<uint8_t>(0x80 | (opcode & 0x0F));
    header[1] = form == FrameHeaderForm::Length64   ? 127
                : form == FrameHeaderForm::Length16 ? 126
                                                    : static_cast<uint8_t>(n);
    for (size_t i = 0; i < lengthBytes; ++i) header[2 + i] = static_cast<uint8_t>(n >> (8 * (lengthBytes - 1 - i)));
    return {{header, 2 + lengthBytes + static_cast<size_t>(n)}, n, textLength};
}

}  // namespace nerlo
