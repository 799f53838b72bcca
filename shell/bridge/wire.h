// The private protocol between the script bridge in the web process and the
// shell process: length-prefixed frames over a Unix stream socket, one end of a
// socket pair that the web process hands the shell for one document (see
// shell/app/bridge_server.h). A frame is a
// 32-bit little-endian payload length, then the payload: one operation byte and
// its values. A value is a tag byte (null, 64-bit integer, or UTF-16 text with a
// 32-bit unit count) and its data, so texts cross unit for unit, lone
// surrogates included.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nerlo::shell::wire {

enum class Op : uint8_t {
    // web process -> shell
    Call = 2,         // u16 export index, then the page's arguments
    Console = 4,      // [Integer level, Text line]
    Exit = 5,         // [Integer code]
    AttachData = 6,   // [Integer handle, Integer flag]: data events carry the message text
    Invoke = 7,       // u16 export index, Integer call id, then the page's arguments: a database
                      // call run on its instance's thread, settled later by an Event
    FetchRows = 8,    // [Integer call id, Integer handle]: every remaining row of the result, settled later
    Args = 9,         // no values: the --arg values, answered with a Reply [Text json]
    Screenshot = 10,  // [Integer call id, Text file]: a PNG of the window (test mode), settled later
    // shell -> web process
    Reply = 0x81,  // one value: the export's result
    Event = 0x82,  // [Text json]: the detail of one nerlo-event
    Fault = 0x83,  // [Text reason]: a call that was refused
    Admit = 0x84,  // [Integer flags]: the first frame; the document may call (kAdmit... flags)
};

// The WebKit message that carries a document's end of its socket pair from the
// web process to the shell's view.
constexpr const char* kBridgeMessage = "nerlo-bridge";

// Flags of Admit.
constexpr int64_t kAdmitTestMode = 1;  // nerlo.exit ends the shell

// A frame longer than this is a broken peer.
constexpr uint32_t kMaxPayload = 512u << 20;

struct Value {
    enum class Kind : uint8_t { Null = 0, Integer = 1, Text = 2 };
    Kind kind = Kind::Null;
    int64_t integer = 0;
    std::u16string text;

    static Value Int(int64_t v) { return Value{Kind::Integer, v, {}}; }
    static Value Str(std::u16string v) { return Value{Kind::Text, 0, std::move(v)}; }
};

// Appends one frame to out: begin with the operation, add values, then Finish.
class FrameWriter {
  public:
    FrameWriter(std::string& out, Op op);
    FrameWriter& U16(uint16_t v);
    FrameWriter& Null();
    FrameWriter& Int(int64_t v);
    FrameWriter& Text(std::u16string_view text);
    FrameWriter& Put(const Value& value);
    void Finish();

  private:
    void Raw(const void* data, size_t size) { out_.append(static_cast<const char*>(data), size); }

    std::string& out_;
    size_t start_;
};

enum class FrameStatus { Incomplete, Complete, TooLarge };

// Looks for one complete frame at the front of buffer; on Complete, payload is
// its payload and consumed the bytes the frame took.
FrameStatus NextFrame(std::string_view buffer, std::string_view& payload, size_t& consumed);

struct Request {
    Op op = Op::Call;
    uint16_t exportIndex = 0;  // Call and Invoke
    int64_t callId = 0;        // Invoke only
    std::vector<Value> values;
};

// Decodes a payload the shell received. Null for anything malformed: an unknown
// operation or export, values missing, of the wrong kind, or left over.
std::optional<Request> DecodeRequest(std::string_view payload);

// Decodes the payload of a Reply, Event or Fault (the web process's side).
struct Message {
    Op op = Op::Reply;
    Value value;
};
std::optional<Message> DecodeMessage(std::string_view payload);

}  // namespace nerlo::shell::wire
