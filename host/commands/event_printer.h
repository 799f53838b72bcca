// One terminal line per server event, coloured when stdout is a terminal.
#pragma once

#include <string>

#include "client/events/server_event.h"

namespace nerlo::host {

class EventPrinter {
  public:
    // Colour when stdout is a terminal and NO_COLOR is unset or empty.
    EventPrinter();
    explicit EventPrinter(bool colour) : colour_(colour) {}

    void Print(const ServerEvent& event) const;
    // A line of the host's own (relay, database), in the note colour. It may
    // carry a peer's text, so its control characters are shown as escapes.
    void Note(const std::string& text) const;

    // The line without colour, as printed.
    static std::string Describe(const ServerEvent& event);

  private:
    bool colour_;
};

// "ws 127.0.0.1:50312" or "tcp 127.0.0.1:40222".
std::string PeerLabel(const SessionInfo& session);

}  // namespace nerlo::host
