/*
 * Host interface of the NerloTcpServer plug-in. Events reach the host window as
 * WM_NTS_SESSION_CONNECTED, WM_NTS_SESSION_CLOSED, WM_NTS_RECV_DATA and
 * WM_NTS_SOCKET_ERROR (see nerlo/server_events.h for the blocks).
 * Compiles as C11 and as C++.
 */
#ifndef NERLO_TCP_SERVER_H
#define NERLO_TCP_SERVER_H

#include "nerlo/server_events.h"

#endif
