/*
 * Host interface of the NerloTcpServer plug-in. Events reach the host window as
 * WM_NTS_SESSION_CONNECTED, WM_NTS_SESSION_CLOSED, WM_NTS_RECV_DATA and
 * WM_NTS_SOCKET_ERROR (see nerlo/server_events.h for the blocks).
 * Compiles as C11 and as C++.
 *
 * Messages travel as a length field of nLengthFieldLength ASCII decimal digits
 * (left-padded with '0'; it counts itself when nLenIncFlag is 1) followed by the
 * text, UTF-8 or the ANSI code page ($NERLO_ACP, CP949 by default) by the UTF-8 flag.
 * Status results (named in nerlo/server_results.h): 0 NERLO_DONE (also for a
 * null handle), 9 NERLO_NOT_INITIALISED, other codes as listed. Every export runs on the thread that pumps the platform
 * loop.
 *
 * Behaviours a host must plan for:
 * - A send to a client that stops reading blocks the calling thread, and with
 *   it every other session of every instance on that loop, for up to the send
 *   time-out (5000 ms unless set). Lower it with nts_SetSendTimeout when
 *   clients may stall.
 * - A client that half-closes its side after a request (shutdown(SHUT_WR),
 *   nc -N) gets no reply: the end of its stream closes the session before the
 *   host can answer.
 */
#ifndef NERLO_TCP_SERVER_H
#define NERLO_TCP_SERVER_H

#include <stdint.h>

#include "nerlo/platform.h"
#include "nerlo/server_events.h"
#include "nerlo/server_results.h"

#if defined(NERLO_BUILDING_TCP_SERVER)
#define NTS_API __attribute__((visibility("default")))
#else
#define NTS_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A server instance with its settings; it listens after nts_StartNerloTcpSvr.
 * Null for a port or a length-field width below 1 (the reason is in the log). */
NTS_API void* nts_InitNerloTcpSvr(const NP_WCHAR* pSvrName, NP_HWND hNotifyWnd, int32_t nBindPortNo,
                                  int32_t nSendTimeout, int16_t nUtf8Flag, int16_t nLengthFieldLength,
                                  int16_t nLenIncFlag, int16_t nLogFlag, const NP_WCHAR* pLogPath,
                                  const NP_WCHAR* pLogFileName, const NP_WCHAR* pLogLevel, int16_t nLogEncodeFlag);
/* Closes everything without events and frees the instance. 0, or -9 for a null handle. */
NTS_API int32_t nts_Destroy(void* hServer);
/* 0 listening, 2 NERLO_START_NO_SOCKET, 3 NERLO_START_LISTEN_FAILED, 9.
 * A nonzero port replaces the configured one.
 * While listening on another port than the one asked for, the listener moves to a new socket on
 * that port (3 when it is taken, and then nothing listens); the same port again keeps listening. */
NTS_API uint16_t nts_StartNerloTcpSvr(void* hServer, int32_t nBindPortNo);
/* Stops listening; nCloseSessionFlag 1 also closes and forgets every session. 0, 9. */
NTS_API uint16_t nts_StopNerloTcpSvr(void* hServer, uint16_t nCloseSessionFlag, uint16_t nFireEventFlag);
/* 0 session found and send attempted (the log tells its outcome), 1 NERLO_BAD_PEER
 * or NERLO_SEND_NO_SESSION, 9. */
NTS_API uint16_t nts_SendData(void* hServer, const NP_WCHAR* pRemoteIpAddr, int32_t nRemotePortNo,
                              const NP_WCHAR* pSendData);
/* 0 session found and send attempted, 1 NERLO_SEND_NO_SESSION, 9. */
NTS_API uint16_t nts_SendDataByKey(void* hServer, uint64_t nSocketKey, const NP_WCHAR* pSendData);
/* The message stored under the key, removed from the store; empty for an unknown
 * key, null for a null handle. The caller frees it with np_SysFreeString. */
NTS_API NP_BSTR nts_GetData(void* hServer, const NP_WCHAR* pDataKey);
/* 0 closed (or already closed), 1 NERLO_BAD_PEER, 2 NERLO_CLOSE_NO_SESSION, 9. */
NTS_API uint16_t nts_CloseSession(void* hServer, const NP_WCHAR* pRemoteIpAddr, int32_t nRemotePortNo,
                                  uint16_t nFireEventFlag);
/* 0, 2 NERLO_CLOSE_NO_SESSION, 9. */
NTS_API uint16_t nts_CloseSessionByKey(void* hServer, uint64_t nSocketKey, uint16_t nFireEventFlag);
/* 1 connected; 0 closed, unknown, not initialised or null handle. */
NTS_API uint16_t nts_IsConnected(void* hServer, const NP_WCHAR* pRemoteIpAddr, int32_t nRemotePortNo);
NTS_API uint16_t nts_IsConnectedByKey(void* hServer, uint64_t nSocketKey);
/* 0 set, 1 NERLO_SET_BAD_VALUE: below 1 (unchanged). */
NTS_API uint16_t nts_SetSendTimeout(void* hServer, int32_t nSendTimeout);
/* 0 set, 1 NERLO_SET_BAD_VALUE: other than 0 (ANSI code page) or 1 (UTF-8). */
NTS_API uint16_t nts_SetUtf8Flag(void* hServer, uint16_t nUtf8Flag);
/* 0, 9 no log object. */
NTS_API uint16_t nts_SetLogFlag(void* hServer, int16_t nLogFlag);
/* Sessions whose socket is open; 0 for a null or uninitialised handle. */
NTS_API int32_t nts_GetSessionCount(void* hServer);
/* 0 set for the next start, 2 NERLO_SET_BAD_PORT: below 1, 9. */
NTS_API uint16_t nts_SetBindPortNo(void* hServer, int32_t nBindPortNo);

#ifdef __cplusplus
}
#endif

#endif
