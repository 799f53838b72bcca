/*
 * Status results of the two server plug-ins' exports (nws_ and nts_), by name.
 * Each export's comment in nerlo/websocket_server.h and nerlo/tcp_server.h says
 * which of them it returns; a value may mean one thing for one group of exports
 * and another for the next, so a host compares against the group of the export
 * it called. Compiles as C11 and as C++.
 *
 *   switch (nws_StartNerloWebSockSvr(server, 0)) {
 *       case NERLO_DONE: break;
 *       case NERLO_START_LISTEN_FAILED: ...  // the port is taken
 *   }
 */
#ifndef NERLO_SERVER_RESULTS_H
#define NERLO_SERVER_RESULTS_H

/* Every status export. */
enum NerloStatus {
    NERLO_DONE = 0,
    NERLO_NOT_INITIALISED = 9 /* Init failed or was not called; also a setter's "no log object" */
};

/* nws_StartNerloWebSockSvr, nts_StartNerloTcpSvr. */
enum NerloStartResult {
    NERLO_START_NO_PORT = 1,      /* no port configured (WebSocket server) */
    NERLO_START_NO_SOCKET = 2,    /* no socket could be made */
    NERLO_START_LISTEN_FAILED = 3 /* the port is taken or not open to this user; nothing listens */
};

/* The exports that name one session: sends, pings, closes. */
enum NerloSessionResult {
    NERLO_BAD_PEER = 1,            /* absent or empty address, or a port below 1 */
    NERLO_SEND_NO_SESSION = 1,     /* a send or ping found no such session */
    NERLO_CLOSE_NO_SESSION = 2,    /* a close found no such session */
    NERLO_SEND_SESSION_CLOSED = 3, /* the session's socket is closed: nothing sent */
    NERLO_SEND_INCOMPLETE = 4      /* not sent completely within the send time-out */
};

/* The setters. */
enum NerloSetResult {
    NERLO_SET_BAD_VALUE = 1, /* nws_/nts_SetSendTimeout below 1, nts_SetUtf8Flag not 0 or 1: unchanged */
    NERLO_SET_BAD_PORT = 2   /* nws_/nts_SetBindPortNo below 1: unchanged */
};

#endif
