/*
 * Carries the listening address from the command line to the platform library and into the ready
 * line; ListenOn has to run before the servers start.
 */
#include "host/commands/bind_option.h"

#include "nerlo/platform.h"
#include "platform/text/utf.h"

namespace nerlo::host {

bool TakeBindOption(const std::string& word, Arguments& args, std::string& address) {
    if (word != "--bind") return false;
    address = args.Value(word);
    return true;
}

void ListenOn(const std::string& address) {
    // Any result but 1 counts as a refusal; empty text is refused without asking the library.
    if (address.empty() || np_SetBindAddress(Utf8ToUtf16(address).c_str()) != 1)
        throw UsageError("--bind takes an IPv4 address such as 127.0.0.1 or 0.0.0.0, not '" + address + "'");
}

std::string ListeningText(const std::string& address) {
    if (address == "0.0.0.0") return "every address (0.0.0.0)";
    return address + " only, --bind ADDRESS for others";
}

}  // namespace nerlo::host
