/*
 * Host interface of the NerloWebSocketServer plug-in. Events reach the host
 * window as WM_NWS_SESSION_CONNECTED, WM_NWS_SESSION_CLOSED and WM_NWS_RECV_DATA
 * (see nerlo/server_events.h for the blocks). Compiles as C11 and as C++.
 */
#ifndef NERLO_WEBSOCKET_SERVER_H
#define NERLO_WEBSOCKET_SERVER_H

#include "nerlo/server_events.h"

#endif
