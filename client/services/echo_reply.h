// The echo of nerlo-host echo and of the benchmarks' instance host: each
// received message is fetched once and sent back to its session, the
// plug-in's string handed straight back (a large message is not copied on the way).
#pragma once

#include <variant>

#include "client/events/server_event.h"
#include "client/services/server_instance.h"

namespace nerlo::host {

template <typename Server>
void EchoReceivedMessage(Server& server, const ServerEvent& event) {
    if (const auto* data = std::get_if<DataReceived>(&event)) {
        const BstrPtr text = server.FetchData(data->dataKey);
        server.SendByKey(data->session.socketKey, text ? text.get() : u"");
    }
}

}  // namespace nerlo::host
