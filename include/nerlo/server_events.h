/*
 * Event messages of the two server plug-ins and the blocks they carry.
 * Each message is posted to the host window named at Init with wParam = the
 * block's size in bytes and lParam = the block; the block belongs to the host,
 * which releases it with np_FreeBlock. Blocks are zero-filled, little-endian,
 * and their texts are NUL-terminated UTF-16. Compiles as C11 and as C++.
 */
#ifndef NERLO_SERVER_EVENTS_H
#define NERLO_SERVER_EVENTS_H

#include <stddef.h>
#include <stdint.h>

#include "nerlo/platform.h"

#ifdef __cplusplus
#define NERLO_EVENT_ASSERT(condition, message) static_assert(condition, message)
#else
#define NERLO_EVENT_ASSERT(condition, message) _Static_assert(condition, message)
#endif

/* WebSocket server (NerloWebSocketServer). */
#define WM_NWS_SESSION_CONNECTED 33268u /* a session finished its handshake; SessionEventBlock */
#define WM_NWS_SESSION_CLOSED 33269u    /* a session was closed; SessionEventBlock */
#define WM_NWS_RECV_DATA 33270u         /* a text message was received; RecvDataEventBlock */

/* TCP server (NerloTcpServer). */
#define WM_NTS_SESSION_CONNECTED 33168u /* a session was accepted; SessionEventBlock */
#define WM_NTS_SESSION_CLOSED 33169u    /* a session was closed; SessionEventBlock */
#define WM_NTS_RECV_DATA 33170u         /* a message was received; RecvDataEventBlock */
#define WM_NTS_SOCKET_ERROR 33171u      /* a socket notification carried an error; SocketErrorEventBlock */

#define NERLO_SVR_NAME_UNITS 65u    /* at most 63 characters are written */
#define NERLO_IP_ADDR_UNITS 32u     /* at most 31 characters */
#define NERLO_DATA_KEY_UNITS 65u    /* the 32-character data key */
#define NERLO_ERROR_TEXT_UNITS 257u /* at most 255 characters */

typedef struct SessionEventBlock {
    uint64_t hServer;                             /* the handle Init returned */
    NP_WCHAR szSvrName[NERLO_SVR_NAME_UNITS];     /* the name given at Init */
    NP_WCHAR szRemoteIpAddr[NERLO_IP_ADDR_UNITS]; /* dotted IPv4 text */
    uint16_t wReserved;
    uint32_t nRemotePortNo;
    uint64_t nSocketKey;   /* never reused within the process */
    int32_t nSessionCount; /* open sessions when posted */
    uint32_t dwReserved;
} SessionEventBlock;

typedef struct RecvDataEventBlock {
    uint64_t hServer;
    NP_WCHAR szSvrName[NERLO_SVR_NAME_UNITS];
    NP_WCHAR szRemoteIpAddr[NERLO_IP_ADDR_UNITS];
    uint16_t wReserved;
    uint32_t nRemotePortNo;
    uint64_t nSocketKey;
    int32_t nDataLength;                      /* bytes as received, before decoding */
    NP_WCHAR szDataKey[NERLO_DATA_KEY_UNITS]; /* fetch the text once with GetData */
    uint16_t wReserved2;
} RecvDataEventBlock;

typedef struct SocketErrorEventBlock {
    uint64_t hServer;
    NP_WCHAR szSvrName[NERLO_SVR_NAME_UNITS];
    uint16_t wReserved;
    int32_t nErrorCode;                           /* the notification's error code */
    NP_WCHAR szErrorText[NERLO_ERROR_TEXT_UNITS]; /* which notification failed */
    uint16_t wReserved2;
    int32_t nSessionCount;
} SocketErrorEventBlock;

NERLO_EVENT_ASSERT(offsetof(SessionEventBlock, hServer) == 0, "SessionEventBlock.hServer");
NERLO_EVENT_ASSERT(offsetof(SessionEventBlock, szSvrName) == 8, "SessionEventBlock.szSvrName");
NERLO_EVENT_ASSERT(sizeof(((SessionEventBlock*)0)->szSvrName) == 130, "SessionEventBlock.szSvrName size");
NERLO_EVENT_ASSERT(offsetof(SessionEventBlock, szRemoteIpAddr) == 138, "SessionEventBlock.szRemoteIpAddr");
NERLO_EVENT_ASSERT(sizeof(((SessionEventBlock*)0)->szRemoteIpAddr) == 64, "SessionEventBlock.szRemoteIpAddr size");
NERLO_EVENT_ASSERT(offsetof(SessionEventBlock, wReserved) == 202, "SessionEventBlock.wReserved");
NERLO_EVENT_ASSERT(offsetof(SessionEventBlock, nRemotePortNo) == 204, "SessionEventBlock.nRemotePortNo");
NERLO_EVENT_ASSERT(offsetof(SessionEventBlock, nSocketKey) == 208, "SessionEventBlock.nSocketKey");
NERLO_EVENT_ASSERT(offsetof(SessionEventBlock, nSessionCount) == 216, "SessionEventBlock.nSessionCount");
NERLO_EVENT_ASSERT(offsetof(SessionEventBlock, dwReserved) == 220, "SessionEventBlock.dwReserved");
NERLO_EVENT_ASSERT(sizeof(SessionEventBlock) == 224, "SessionEventBlock size");

NERLO_EVENT_ASSERT(offsetof(RecvDataEventBlock, hServer) == 0, "RecvDataEventBlock.hServer");
NERLO_EVENT_ASSERT(offsetof(RecvDataEventBlock, szSvrName) == 8, "RecvDataEventBlock.szSvrName");
NERLO_EVENT_ASSERT(offsetof(RecvDataEventBlock, szRemoteIpAddr) == 138, "RecvDataEventBlock.szRemoteIpAddr");
NERLO_EVENT_ASSERT(offsetof(RecvDataEventBlock, wReserved) == 202, "RecvDataEventBlock.wReserved");
NERLO_EVENT_ASSERT(offsetof(RecvDataEventBlock, nRemotePortNo) == 204, "RecvDataEventBlock.nRemotePortNo");
NERLO_EVENT_ASSERT(offsetof(RecvDataEventBlock, nSocketKey) == 208, "RecvDataEventBlock.nSocketKey");
NERLO_EVENT_ASSERT(offsetof(RecvDataEventBlock, nDataLength) == 216, "RecvDataEventBlock.nDataLength");
NERLO_EVENT_ASSERT(offsetof(RecvDataEventBlock, szDataKey) == 220, "RecvDataEventBlock.szDataKey");
NERLO_EVENT_ASSERT(sizeof(((RecvDataEventBlock*)0)->szDataKey) == 130, "RecvDataEventBlock.szDataKey size");
NERLO_EVENT_ASSERT(offsetof(RecvDataEventBlock, wReserved2) == 350, "RecvDataEventBlock.wReserved2");
NERLO_EVENT_ASSERT(sizeof(RecvDataEventBlock) == 352, "RecvDataEventBlock size");

NERLO_EVENT_ASSERT(offsetof(SocketErrorEventBlock, hServer) == 0, "SocketErrorEventBlock.hServer");
NERLO_EVENT_ASSERT(offsetof(SocketErrorEventBlock, szSvrName) == 8, "SocketErrorEventBlock.szSvrName");
NERLO_EVENT_ASSERT(offsetof(SocketErrorEventBlock, wReserved) == 138, "SocketErrorEventBlock.wReserved");
NERLO_EVENT_ASSERT(offsetof(SocketErrorEventBlock, nErrorCode) == 140, "SocketErrorEventBlock.nErrorCode");
NERLO_EVENT_ASSERT(offsetof(SocketErrorEventBlock, szErrorText) == 144, "SocketErrorEventBlock.szErrorText");
NERLO_EVENT_ASSERT(sizeof(((SocketErrorEventBlock*)0)->szErrorText) == 514, "SocketErrorEventBlock.szErrorText size");
NERLO_EVENT_ASSERT(offsetof(SocketErrorEventBlock, wReserved2) == 658, "SocketErrorEventBlock.wReserved2");
NERLO_EVENT_ASSERT(offsetof(SocketErrorEventBlock, nSessionCount) == 660, "SocketErrorEventBlock.nSessionCount");
NERLO_EVENT_ASSERT(sizeof(SocketErrorEventBlock) == 664, "SocketErrorEventBlock size");

#undef NERLO_EVENT_ASSERT

#endif
