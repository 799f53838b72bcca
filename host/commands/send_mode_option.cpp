/*
 * Keeps parsing apart from effect: --blocking-sends only sets a flag, which UseSendMode later
 * hands to the platform.
 */
#include "host/commands/send_mode_option.h"

#include "nerlo/platform.h"

namespace nerlo::host {

bool TakeSendModeOption(const std::string& word, bool& blocking) {
    if (word != "--blocking-sends") return false;
    blocking = true;
    return true;
}

void UseSendMode(bool blocking) {
    np_SetSendMode(blocking ? NP_SEND_BLOCKING : NP_SEND_QUEUED);
}

}  // namespace nerlo::host
