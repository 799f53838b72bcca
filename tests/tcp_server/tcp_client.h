// The TCP tests' client: a blocking loopback client whose reads give up after a
// few seconds on a silent peer.
#pragma once

#include <cstdint>

#include "tests/support/loopback.h"

namespace nerlo::test {

class Client : public LoopbackClient {
  public:
    explicit Client(uint32_t port, int receiveBuffer = 0)
        : LoopbackClient(port, {.receiveBuffer = receiveBuffer, .noDelay = true, .receiveTimeoutSeconds = 5}) {}
};

}  // namespace nerlo::test
