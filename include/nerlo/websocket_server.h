/*
 * Host interface of the NerloWebSocketServer plug-in: a WebSocket server
 * (protocol version 13, text messages) on one TCP port per instance. Events
 * reach the host window as WM_NWS_SESSION_CONNECTED (after the handshake),
 * WM_NWS_SESSION_CLOSED and WM_NWS_RECV_DATA (see nerlo/server_events.h for
 * the blocks). Compiles as C11 and as C++.
 *
 * The Origin header of a request is not checked: any page and any client that
 * can reach the port can connect. A host that must admit only some origins or
 * peers has to bind to a port they alone can reach.
 *
 * Status results (named in nerlo/server_results.h): 0 NERLO_DONE (also for a
 * null handle), 9 NERLO_NOT_INITIALISED, other codes as listed. Every export runs on the thread that pumps the platform
 * loop.
 *
 * Behaviours a host must plan for:
 * - A send to a client that stops reading blocks the calling thread, and with
 *   it every other session of every instance on that loop, for up to the send
 *   time-out (5000 ms unless set; four such clients held a server for 10 s).
 *   Lower it with nws_SetSendTimeout when clients may stall. The pong and close
 *   replies and the handshake reply wait the same way.
 * - A client that half-closes its side after a request (shutdown(SHUT_WR),
 *   nc -N) gets no reply: the end of its stream closes the session before the
 *   host can answer.
 * - A connection that never completes the handshake is a session too: it is
 *   counted by nws_GetSessionCount and in the count of every event block, it
 *   never times out, and when it closes it posts WM_NWS_SESSION_CLOSED with a
 *   key that no WM_NWS_SESSION_CONNECTED announced. Treat unknown keys in
 *   closed events as such sessions.
 * - A message (or a single frame) is at most 2^31 - 1 bytes; the environment
 *   variable NERLO_WS_MAX_MESSAGE_BYTES (a decimal byte count, read when a
 *   connection is accepted) sets a lower limit. A longer one is answered with a
 *   close frame 1009 and the session is closed. A control frame (ping, pong,
 *   close) over 125 bytes is answered with a close frame 1002 and closes it.
 */
#ifndef NERLO_WEBSOCKET_SERVER_H
#define NERLO_WEBSOCKET_SERVER_H

#include <stdint.h>

#include "nerlo/platform.h"
#include "nerlo/server_events.h"
#include "nerlo/server_results.h"

#if defined(NERLO_BUILDING_WEBSOCKET_SERVER)
#define NWS_API __attribute__((visibility("default")))
#else
#define NWS_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A server instance with its settings; it listens after nws_StartNerloWebSockSvr.
 * Null for a port below 1. Without all three log strings the instance writes no log. */
NWS_API void* nws_InitNerloWebSockSvr(const NP_WCHAR* pSvrName, NP_HWND hNotifyWnd, int32_t nBindPortNo,
                                      int32_t nSendTimeout, int16_t nLogFlag, const NP_WCHAR* pLogPath,
                                      const NP_WCHAR* pLogFileName, const NP_WCHAR* pLogLevel, int16_t nLogEncodeFlag);
/* Closes everything without events and frees the instance. 0, or -9 for a null handle. */
NWS_API int32_t nws_Destroy(void* hServer);
/* 0 listening, 1 NERLO_START_NO_PORT, 2 NERLO_START_NO_SOCKET, 3 NERLO_START_LISTEN_FAILED, 9.
 * A nonzero port replaces the configured one.
 * While listening on another port than the one asked for, the listener moves to a new socket on
 * that port (3 when it is taken, and then nothing listens); the same port again keeps listening. */
NWS_API uint16_t nws_StartNerloWebSockSvr(void* hServer, int32_t nBindPortNo);
/* Stops listening; nCloseSessionFlag 1 also closes and forgets every session
 * (nFireEventFlag 1: a closed event for each open one). 0, 9. */
NWS_API uint16_t nws_StopNerloWebSockSvr(void* hServer, int16_t nCloseSessionFlag, int16_t nFireEventFlag);
/* One text message to the session at this address and port: 0 found (the send's
 * outcome is in the log only), 1 NERLO_BAD_PEER or NERLO_SEND_NO_SESSION, 9. */
NWS_API uint16_t nws_SendData(void* hServer, const NP_WCHAR* pRemoteIpAddr, int32_t nRemotePortNo,
                              const NP_WCHAR* pSendData);
/* 0 sent, 1 NERLO_SEND_NO_SESSION, 3 NERLO_SEND_SESSION_CLOSED, 4 NERLO_SEND_INCOMPLETE, 9. */
NWS_API uint16_t nws_SendDataByKey(void* hServer, uint64_t nSocketKey, const NP_WCHAR* pSendData);
/* The message stored under the key, removed from the store; empty for an unknown
 * key, null for a null handle. The caller frees it with np_SysFreeString. */
NWS_API NP_BSTR nws_GetData(void* hServer, const NP_WCHAR* pDataKey);
/* Sends a close frame (1000); the session closes when the client answers.
 * 0, 1 NERLO_BAD_PEER, 2 NERLO_CLOSE_NO_SESSION, 9. */
NWS_API uint16_t nws_CloseSession(void* hServer, const NP_WCHAR* pRemoteIpAddr, int32_t nRemotePortNo);
/* Closes the socket at once, without a close frame; nFireEventFlag 1 posts the
 * closed event. 0, 2 NERLO_CLOSE_NO_SESSION, 9. */
NWS_API uint16_t nws_CloseSessionByKey(void* hServer, uint64_t nSocketKey, int16_t nFireEventFlag);
/* 1 connected; 0 closed, unknown, not initialised or null handle. */
NWS_API uint16_t nws_IsConnected(void* hServer, const NP_WCHAR* pRemoteIpAddr, int32_t nRemotePortNo);
NWS_API uint16_t nws_IsConnectedByKey(void* hServer, uint64_t nSocketKey);
/* A ping with the payload "PING": 0 sent, 1 NERLO_BAD_PEER or NERLO_SEND_NO_SESSION,
 * 3 NERLO_SEND_SESSION_CLOSED, 4 NERLO_SEND_INCOMPLETE, 9. */
NWS_API uint16_t nws_SendPing(void* hServer, const NP_WCHAR* pRemoteIpAddr, int32_t nRemotePortNo);
/* 0 sent, 1 NERLO_SEND_NO_SESSION, 3 NERLO_SEND_SESSION_CLOSED, 4 NERLO_SEND_INCOMPLETE, 9. */
NWS_API uint16_t nws_SendPingByKey(void* hServer, uint64_t nSocketKey);
/* 0 set, 1 NERLO_SET_BAD_VALUE: below 1 (unchanged). Milliseconds; applies to the next send. */
NWS_API uint16_t nws_SetSendTimeout(void* hServer, int32_t nSendTimeout);
/* 0, 9 no log object. Nonzero switches the log on. */
NWS_API uint16_t nws_SetLogFlag(void* hServer, int16_t nLogFlag);
/* Sessions whose socket is open; 0 for a null or uninitialised handle. */
NWS_API int32_t nws_GetSessionCount(void* hServer);
/* 0 set for the next start, 2 NERLO_SET_BAD_PORT: below 1, 9. */
NWS_API uint16_t nws_SetBindPortNo(void* hServer, int32_t nBindPortNo);

#ifdef __cplusplus
}
#endif

#endif
