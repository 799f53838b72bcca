// The frame reader after a completed upgrade, fed arbitrary peer bytes in
// arbitrary receive sizes. Whatever it reads, everything the server wrote back
// must be whole frames, and a message must never outgrow what was received.
#include <cstdlib>

#include "fuzz/capped_blocks.h"
#include "fuzz/fuzz_chunks.h"
#include "tests/support/client_frames.h"
#include "tests/support/recording_session.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    nerlo::fuzzing::UseCappedBlocks();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto input = nerlo::fuzzing::SplitInput(data, size);
    nerlo::test::RecordingSession session;
    session.Feed("GET / HTTP/1.1\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: k\r\n\r\n");
    if (session.protocol.HandShakeFlag() != 1) std::abort();
    session.wire.clear();
    session.Feed(input.bytes, input.chunk);

    if (!nerlo::test::ParseServerFrames(session.wire)) std::abort();
    size_t delivered = 0;
    for (const std::string& message : session.messages) delivered += message.size();
    if (delivered > input.bytes.size()) std::abort();
    return 0;
}
