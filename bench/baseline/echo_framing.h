// What the baseline servers do with received bytes: each complete message is
// answered at once, nothing else is kept. Both take the bytes held in `in`,
// consume every complete message and append the replies to `out`.
#pragma once

#include <cstddef>

#include "bench/baseline/byte_buffer.h"

namespace nerlo::bench {

enum class EchoResult {
    kMore,   // waiting for more bytes; need() says how many the next message has in all
    kClose,  // the peer closed the session or broke the protocol
};

struct EchoProgress {
    EchoResult result = EchoResult::kMore;
    size_t need = 0;  // bytes of the incomplete message at the front of `in`, when known
};

// HTTP upgrade on the first request, then frames: text, binary and continuation
// frames are sent back unmasked, pings answered, a close frame echoed and the
// session closed. upgraded carries the session's phase.
EchoProgress EchoWebSocket(ByteBuffer& in, ByteBuffer& out, bool& upgraded);

// Length-prefixed messages of width digits, each sent back as it came.
EchoProgress EchoLengthPrefixed(ByteBuffer& in, ByteBuffer& out, size_t width);

}  // namespace nerlo::bench
