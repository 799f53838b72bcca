// --blocking-sends of the demo and echo: how their servers send. Queued by
// default, so a client that stops reading costs memory up to the queue limit
// and then its session, never the host's time; --blocking-sends selects the
// sends that wait for a full send buffer up to the send time-out.
#pragma once

#include <string>

namespace nerlo::host {

constexpr const char* kSendModeOptionHelp =
    "  --blocking-sends   each send waits (up to the send time-out) until the client took it,\n"
    "                     instead of queueing it; a client that stops reading then stalls every other\n";

// Consumes --blocking-sends into blocking; false when word is not it.
bool TakeSendModeOption(const std::string& word, bool& blocking);

// The send mode of the servers started on this thread from now on.
void UseSendMode(bool blocking);

}  // namespace nerlo::host
