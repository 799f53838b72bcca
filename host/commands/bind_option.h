// --bind ADDRESS of the demo and echo: where their servers listen. Loopback by
// default, since the servers check no origin: any page of any site the user
// opens, and any program, could otherwise reach them from the network.
#pragma once

#include <string>

#include "host/common/arguments.h"

namespace nerlo::host {

constexpr const char* kDefaultBindAddress = "127.0.0.1";

constexpr const char* kBindOptionHelp =
    "  --bind ADDRESS     IPv4 address to listen on (default 127.0.0.1; 0.0.0.0 for every address)\n";

// Consumes --bind ADDRESS into address; false when word is not it.
bool TakeBindOption(const std::string& word, Arguments& args, std::string& address);

// Makes the servers started on this thread listen on address; UsageError when it is no IPv4 address.
void ListenOn(const std::string& address);

// For the ready lines: "127.0.0.1 only, --bind ADDRESS for others" or "every address (0.0.0.0)".
std::string ListeningText(const std::string& address);

}  // namespace nerlo::host
