/*
 * Builds and takes apart the frames of the bridge socket. FrameWriter appends to a string of the
 * caller, leaves room for the length and fills it in when Finish is called, so a frame must not be
 * sent before that. NextFrame cuts a payload out of received bytes without copying it.
 * DecodeRequest and DecodeMessage then read the payload through Reader and accept it only if it is
 * used up to its last byte.
 */
#include "shell/bridge/wire.h"

#include <bit>
#include <cstring>

#include "shell/bridge/exports.h"

namespace nerlo::shell::wire {

// start_ marks where this frame begins, so out may already hold other data. The four zero bytes
// keep the place of the length until Finish.
FrameWriter::FrameWriter(std::string& out, Op op) : out_(out), start_(out.size()) {
    out_.append(4, '\0');
    out_.push_back(static_cast<char>(op));
}

// Raw and without a tag byte, low byte first: 0x0102 goes out as 02 01. Reader::U16 is its
// counterpart.
FrameWriter& FrameWriter::U16(uint16_t v) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    Raw(bytes, 2);
    return *this;
}

FrameWriter& FrameWriter::Null() {
    out_.push_back(static_cast<char>(Value::Kind::Null));
    return *this;
}

FrameWriter& FrameWriter::Int(int64_t v) {
    out_.push_back(static_cast<char>(Value::Kind::Integer));
    uint8_t bytes[8];
    // Shifting the unsigned form sends the two's complement bits, so -1 becomes eight bytes of FF.
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
    Raw(bytes, 8);
    return *this;
}

FrameWriter& FrameWriter::Text(std::u16string_view text) {
    out_.push_back(static_cast<char>(Value::Kind::Text));
    // The count is in UTF-16 units, not bytes: "ab" is the tag, 02 00 00 00, then 61 00 62 00,
    // nine bytes in all.
    const auto units = static_cast<uint32_t>(text.size());
    const uint8_t count[4] = {static_cast<uint8_t>(units), static_cast<uint8_t>(units >> 8),
                              static_cast<uint8_t>(units >> 16), static_cast<uint8_t>(units >> 24)};
    Raw(count, 4);
    // char16_t is stored little-endian on every target this builds for.
    static_assert(std::endian::native == std::endian::little);
    Raw(text.data(), text.size() * 2);
    return *this;
}

FrameWriter& FrameWriter::Put(const Value& value) {
    switch (value.kind) {
        case Value::Kind::Null:
            return Null();
        case Value::Kind::Integer:
            return Int(value.integer);
        case Value::Kind::Text:
            return Text(value.text);
    }
    return *this;
}

void FrameWriter::Finish() {
    // The length leaves out its own four bytes. An Exit frame has one operation byte, one tag and
    // eight bytes of integer: the length says 10 and the frame takes 14.
    const auto size = static_cast<uint32_t>(out_.size() - start_ - 4);
    for (int i = 0; i < 4; ++i) out_[start_ + i] = static_cast<char>(static_cast<uint8_t>(size >> (8 * i)));
}

// payload points into buffer, so it holds only until the buffer changes. Unless the result is
// Complete, payload and consumed are left as they were.
FrameStatus NextFrame(std::string_view buffer, std::string_view& payload, size_t& consumed) {
    if (buffer.size() < 4) return FrameStatus::Incomplete;
    uint32_t size = 0;
    for (int i = 0; i < 4; ++i) size |= static_cast<uint32_t>(static_cast<uint8_t>(buffer[i])) << (8 * i);
    // Tested before the body is waited for, so four bytes are enough to turn down an oversized
    // frame.
    if (size > kMaxPayload) return FrameStatus::TooLarge;
    // The first check makes this subtraction unable to wrap.
    if (buffer.size() - 4 < size) return FrameStatus::Incomplete;
    payload = buffer.substr(4, size);
    consumed = 4 + size;
    return FrameStatus::Complete;
}

namespace {

// Reads values off a payload; any read past the end leaves it failed.
class Reader {
  public:
    explicit Reader(std::string_view data) : data_(data) {}

    bool U8(uint8_t& v) {
        if (data_.empty()) return false;
        v = static_cast<uint8_t>(data_[0]);
        data_.remove_prefix(1);
        return true;
    }
    bool U16(uint16_t& v) {
        if (data_.size() < 2) return false;
        v = static_cast<uint16_t>(Byte(0) | Byte(1) << 8);
        data_.remove_prefix(2);
        return true;
    }
    bool Get(Value& value) {
        uint8_t tag = 0;
        if (!U8(tag)) return false;
        switch (static_cast<Value::Kind>(tag)) {
            case Value::Kind::Null:
                value = Value{};
                return true;
            case Value::Kind::Integer: {
                if (data_.size() < 8) return false;
                uint64_t v = 0;
                for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(Byte(i)) << (8 * i);
                data_.remove_prefix(8);
                value = Value::Int(static_cast<int64_t>(v));
                return true;
            }
            case Value::Kind::Text: {
                if (data_.size() < 4) return false;
                uint32_t units = 0;
                for (int i = 0; i < 4; ++i) units |= static_cast<uint32_t>(Byte(i)) << (8 * i);
                data_.remove_prefix(4);
                // Dividing the bytes left avoids overflow in doubling units. With 9 bytes left, 9
                // / 2 is 4, so a count of 5 fails before anything is allocated.
                if (units > data_.size() / 2) return false;
                std::u16string text(units, u'\0');
                // Copied bytewise because the text can begin at an odd address within the payload.
                std::memcpy(text.data(), data_.data(), units * size_t{2});
                data_.remove_prefix(units * size_t{2});
                value = Value::Str(std::move(text));
                return true;
            }
        }
        // Reached for a tag byte that is none of the three kinds.
        return false;
    }
    bool AtEnd() const { return data_.empty(); }

  private:
    uint32_t Byte(size_t i) const { return static_cast<uint8_t>(data_[i]); }

    std::string_view data_;
};

bool Fits(const Value& value, Value::Kind kind, bool nullable) {
    return value.kind == kind || (nullable && value.kind == Value::Kind::Null);
}

// The value kinds each operation other than Call carries.
bool ValuesFit(Op op, const std::vector<Value>& values) {
    using K = Value::Kind;
    // Count, order and kind must all match; Null is not accepted in place of another kind here.
    auto is = [&](std::initializer_list<K> kinds) {
        if (values.size() != kinds.size()) return false;
        size_t i = 0;
        for (K kind : kinds)
            if (values[i++].kind != kind) return false;
        return true;
    };
    switch (op) {
        case Op::Console:
            return is({K::Integer, K::Text});
        case Op::Exit:
            return is({K::Integer});
        case Op::AttachData:
        case Op::FetchRows:
            return is({K::Integer, K::Integer});
        case Op::Args:
            return values.empty();
        case Op::Screenshot:
            return is({K::Integer, K::Text});
        default:
            // Operations that only the shell sends, such as Reply, and unknown operation bytes end
            // here.
            return false;
    }
}

}  // namespace

std::optional<Request> DecodeRequest(std::string_view payload) {
    Reader reader(payload);
    uint8_t op = 0;
    if (!reader.U8(op)) return std::nullopt;
    Request request;
    request.op = static_cast<Op>(op);
    if (request.op == Op::Call || request.op == Op::Invoke) {
        // The index is checked before it is used to read kExports below.
        if (!reader.U16(request.exportIndex) || request.exportIndex >= kExportCount) return std::nullopt;
        if (request.op == Op::Invoke) {
            Value id;
            if (!reader.Get(id) || id.kind != Value::Kind::Integer) return std::nullopt;
            request.callId = id.integer;
        }
        const ExportInfo& info = kExports[request.exportIndex];
        for (size_t i = 0; i < info.argCount; ++i) {
            const ArgKind kind = info.args[i];
            // A Window argument is not on the wire, since WriteArguments skips it too. Both loops
            // must skip the same kinds, or the values shift against the signature.
            if (kind == ArgKind::Window) continue;
            Value value;
            if (!reader.Get(value)) return std::nullopt;
            // Only a text may be Null; a handle or integer must come as an Integer.
            const bool fits =
                kind == ArgKind::Text ? Fits(value, Value::Kind::Text, true) : Fits(value, Value::Kind::Integer, false);
            if (!fits) return std::nullopt;
            request.values.push_back(std::move(value));
        }
    } else {
        while (!reader.AtEnd()) {
            Value value;
            if (!reader.Get(value)) return std::nullopt;
            request.values.push_back(std::move(value));
        }
        if (!ValuesFit(request.op, request.values)) return std::nullopt;
    }
    if (!reader.AtEnd()) return std::nullopt;
    return request;
}

std::optional<Message> DecodeMessage(std::string_view payload) {
    Reader reader(payload);
    uint8_t op = 0;
    Message message;
    // A message is one operation byte and exactly one value, of whatever kind; what kind makes
    // sense is left to the caller.
    if (!reader.U8(op) || !reader.Get(message.value) || !reader.AtEnd()) return std::nullopt;
    message.op = static_cast<Op>(op);
    if (message.op != Op::Reply && message.op != Op::Event && message.op != Op::Fault && message.op != Op::Admit)
        return std::nullopt;
    return message;
}

}  // namespace nerlo::shell::wire
