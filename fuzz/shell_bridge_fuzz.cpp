// The shell's decoding of what a web process sends over the script bridge, fed
// arbitrary bytes. Frames are cut off the stream as the shell cuts them; every
// frame must decode or be refused without reading past its end, a decoded call
// must carry exactly the page arguments of its export with the right kinds, and
// encoding a decoded request again must give back the same payload.
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/bridge/exports.h"
#include "shell/bridge/wire.h"

namespace {

using nerlo::shell::ArgKind;
using nerlo::shell::kExports;
namespace wire = nerlo::shell::wire;

void CheckCall(const wire::Request& request) {
    const auto& info = kExports[request.exportIndex];
    if (request.values.size() != info.PageArgCount()) std::abort();
    size_t page = 0;
    for (size_t i = 0; i < info.argCount; ++i) {
        if (info.args[i] == ArgKind::Window) continue;
        const auto kind = request.values[page++].kind;
        const bool fits =
            info.args[i] == ArgKind::Text ? kind != wire::Value::Kind::Integer : kind == wire::Value::Kind::Integer;
        if (!fits) std::abort();
    }
}

std::string Encode(const wire::Request& request) {
    std::string frame;
    wire::FrameWriter writer(frame, request.op);
    if (request.op == wire::Op::Call) writer.U16(request.exportIndex);
    for (const auto& value : request.values) writer.Put(value);
    writer.Finish();
    return frame.substr(4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view stream(reinterpret_cast<const char*>(data), size);
    for (;;) {
        std::string_view payload;
        size_t consumed = 0;
        if (wire::NextFrame(stream, payload, consumed) != wire::FrameStatus::Complete) break;
        if (consumed != payload.size() + 4 || consumed > stream.size()) std::abort();
        // A copy of exactly the payload, so that a read past it is caught.
        const std::string exact(payload);
        if (auto request = wire::DecodeRequest(exact)) {
            if (request->op == wire::Op::Call) CheckCall(*request);
            if (Encode(*request) != exact) std::abort();
        }
        wire::DecodeMessage(exact);
        stream.remove_prefix(consumed);
    }
    return 0;
}
