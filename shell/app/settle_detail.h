// The details that settle a page's asynchronous calls (nerlo.invoke,
// nerlo.fetchRows, nerlo.screenshot): {"settle": id, "value": ...} or
// {"settle": id, "error": text}. They travel as events; the bridge's prelude
// takes them for the call's promise, and the page's nerlo-event listeners never see them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/bridge/wire.h"

namespace nerlo::shell {

// A result as JSON: a number, a string, or null.
std::u16string ValueJson(const wire::Value& value);
std::u16string Settled(int64_t callId, std::u16string_view valueJson);
std::u16string SettleFailed(int64_t callId, std::u16string_view reason);

}  // namespace nerlo::shell
