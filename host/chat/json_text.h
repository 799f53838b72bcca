// JSON text for the demo page's messages.
#pragma once

#include <string>
#include <string_view>

namespace nerlo::host {

// utf8 as a JSON string literal, quotes included; control characters escaped.
std::string JsonQuote(std::string_view utf8);

}  // namespace nerlo::host
