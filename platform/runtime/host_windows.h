// The process-wide table of host windows.
#pragma once

#include "platform/runtime/post_queue.h"

namespace nerlo::runtime {

// Runs the window procedure for a message, or frees its block when the window is gone.
void DeliverMessage(const PostedMessage& message);

}  // namespace nerlo::runtime
