// The HTTP phase fed arbitrary request bytes in arbitrary receive sizes. The
// server may only ever answer with the 400 refusal or the 129-byte 101 upgrade
// (then frames); it announces the connection once, and only with a 101.
#include <cstdlib>
#include <string_view>

#include "fuzz/capped_blocks.h"
#include "fuzz/fuzz_chunks.h"
#include "tests/support/client_frames.h"
#include "tests/support/recording_session.h"
#include "websocket_server/upgrade_decision.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    nerlo::fuzzing::UseCappedBlocks();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto input = nerlo::fuzzing::SplitInput(data, size);
    nerlo::test::RecordingSession session;
    session.Feed(input.bytes, input.chunk);

    constexpr std::string_view kRefusal = nerlo::kHandshakeRefusal;
    constexpr std::string_view kUpgrade = "HTTP/1.1 101 Switching Protocols\r\n";
    std::string_view wire = session.wire;
    while (wire.starts_with(kRefusal)) wire.remove_prefix(kRefusal.size());
    if (session.connectedEvents > 1) std::abort();
    if (session.connectedEvents == 0) {
        if (!wire.empty() || session.protocol.HandShakeFlag() != 0) std::abort();
        return 0;
    }
    if (!wire.starts_with(kUpgrade) || wire.size() < 129 || wire.substr(125, 4) != "\r\n\r\n") std::abort();
    if (!nerlo::test::ParseServerFrames(wire.substr(129))) std::abort();
    return 0;
}
