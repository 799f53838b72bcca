// How the sessions of a thread send, chosen by the host: blocking (the default)
// or through an outgoing queue of a bounded size.
#include "platform/runtime/npx.h"

namespace {

constexpr uint32_t kDefaultSendQueueLimit = 16u * 1024 * 1024;

thread_local int t_sendMode = NP_SEND_BLOCKING;
thread_local uint32_t t_sendQueueLimit = kDefaultSendQueueLimit;

}  // namespace

extern "C" {

int np_SetSendMode(int mode) {
    if (mode != NP_SEND_BLOCKING && mode != NP_SEND_QUEUED) return 0;
    t_sendMode = mode;
    return 1;
}

void np_SetSendQueueLimit(uint32_t bytes) {
    t_sendQueueLimit = bytes == 0 ? kDefaultSendQueueLimit : bytes;
}

int npx_GetSendMode(void) {
    return t_sendMode;
}

uint32_t npx_GetSendQueueLimit(void) {
    return t_sendQueueLimit;
}

}  // extern "C"
