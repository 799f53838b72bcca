// Text from outside (a peer's message, a database value) made safe to print on a terminal.
#pragma once

#include <string>
#include <string_view>

namespace nerlo::host {

// utf8 with its control characters (C0, DEL, C1) written as \xNN or \uNNNN, so that
// a text from outside cannot move the cursor, clear the screen or retitle the terminal.
std::string TerminalText(std::string_view utf8);

}  // namespace nerlo::host
