// The detail of a nerlo-event as JSON: the message number, its name, the
// library, the page's handle of the instance and every field of the block under
// its header name. Surrogates are written as escapes, so any text crosses exactly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "client/events/server_event.h"

namespace nerlo::shell {

// Null for a message that is no server event. data: the message text of a data
// event; origin: the Origin header of a WebSocket connected event's handshake.
std::optional<std::u16string> EventDetail(const host::ServerEvent& event, int64_t handle, const std::u16string* data,
                                          const std::u16string* origin = nullptr);

// Text as a JSON string literal, quotes included.
void AppendJsonString(std::u16string& out, std::u16string_view text);

}  // namespace nerlo::shell
