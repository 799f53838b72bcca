// The limits the host sets for the sessions of the servers a thread starts: how
// long a peer may stall inside a message, and how long a message may be. Each
// server takes them when it starts, so two instances can differ.
#include "platform/runtime/npx.h"

namespace {

thread_local uint32_t t_stallTimeoutMs = 0;
thread_local uint32_t t_maxMessageBytes = 0;

}  // namespace

extern "C" {

void np_SetStallTimeout(uint32_t timeoutMs) {
    t_stallTimeoutMs = timeoutMs;
}

void np_SetMaxMessageSize(uint32_t maxBytes) {
    t_maxMessageBytes = maxBytes;
}

uint32_t npx_GetStallTimeout(void) {
    return t_stallTimeoutMs;
}

uint32_t npx_GetMaxMessageSize(void) {
    return t_maxMessageBytes;
}

}  // extern "C"
