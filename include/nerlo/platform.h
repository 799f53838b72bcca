/*
 * Platform services shared by the Nerlo plug-ins and their hosts: host windows
 * with posted messages, the per-thread event loop, counted strings and alerts.
 * Every string is NUL-terminated UTF-16. Compiles as C11 and as C++.
 */
#ifndef NERLO_PLATFORM_H
#define NERLO_PLATFORM_H

#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#if defined(NERLO_BUILDING_PLATFORM)
#define NP_API __attribute__((visibility("default")))
#else
#define NP_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef char16_t NP_WCHAR;
typedef uintptr_t NP_HWND; /* 0 = none; handles are never reused within a process */
typedef NP_WCHAR* NP_BSTR; /* counted string: 32-bit byte count before the first unit */

typedef void (*NP_WNDPROC)(NP_HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam, void* context);
typedef void (*NP_ALERTPROC)(const NP_WCHAR* text, const NP_WCHAR* caption, uint32_t iconType, void* context);
typedef void (*NP_BUSYPROC)(int busy, void* context);

#define NP_ICON_ERROR 0x10u
#define NP_ICON_WARNING 0x30u

/* Creates a host window bound to the calling thread's loop. Returns 0 on failure, also
 * while the thread has no loop because the process is out of descriptors. */
NP_API NP_HWND np_CreateWindow(NP_WNDPROC proc, void* context);
/* Destroys a window; messages still queued for it are dropped (their blocks freed). 1 on success. */
NP_API int np_DestroyWindow(NP_HWND hwnd);
/* 1 when the window exists. Safe for any value. */
NP_API int np_IsWindow(NP_HWND hwnd);

/* Queues a message for the window's thread; never waits. 0 when the window does not exist. */
NP_API int np_PostMessage(NP_HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam);
/* Posts msg with wParam = size, lParam = block. The block (from np_AllocBlock) is
 * freed by the platform when it cannot be delivered; delivered blocks belong to the host. */
NP_API int np_PostBlock(NP_HWND hwnd, uint32_t msg, uint32_t size, void* block);
/* A zero-filled block of size bytes, or NULL. */
NP_API void* np_AllocBlock(uint32_t size);
/* Releases a block received with a message. NULL is ignored. */
NP_API void np_FreeBlock(void* block);

/* Waits up to timeoutMs (0 = poll, -1 = forever) for work on the calling thread's
 * loop, dispatches what was ready at that moment and returns how many it dispatched.
 * May be called again from inside a handler. */
NP_API int np_PumpMessages(int timeoutMs);
/* Pumps until np_PostQuitMessage is called on this thread. */
NP_API void np_RunMessageLoop(void);
NP_API void np_PostQuitMessage(void);
/* A descriptor that polls readable while this thread's loop has work; -1 while the
 * thread has no loop (errno tells why, EMFILE when out of descriptors). */
NP_API int np_GetLoopFd(void);

/* Counted strings. np_SysAllocStringLen copies len units (text may be NULL: zero-filled). */
NP_API NP_BSTR np_SysAllocStringLen(const NP_WCHAR* text, uint32_t len);
NP_API void np_SysFreeString(NP_BSTR str);
/* Length in UTF-16 units; 0 for NULL. */
NP_API uint32_t np_SysStringLen(NP_BSTR str);

/* Alerts in place of message boxes; without a handler they go to stderr as UTF-8. */
NP_API void np_SetAlertHandler(NP_ALERTPROC proc, void* context);
/* Wait-cursor hook; the default does nothing. */
NP_API void np_SetBusyCursorHandler(NP_BUSYPROC proc, void* context);

/* Servers started on the calling thread from now on listen on this dotted IPv4
 * address only ("127.0.0.1"); NULL or empty: every local address, the default.
 * 1 set, 0 not an IPv4 address (unchanged). */
NP_API int np_SetBindAddress(const NP_WCHAR* address);

/* How the servers' sessions accepted on the calling thread from now on send.
 * NP_SEND_BLOCKING (the default): a send waits, up to the server's send time-out,
 * until the kernel took every byte. NP_SEND_QUEUED: a send appends its bytes to the
 * session's outgoing queue and returns; the queue is written when the socket is
 * writable, never by waiting. Replies sent by the handlers of one round of
 * np_PumpMessages leave together, one write per session, when the round's handlers
 * have returned (before a nested np_PumpMessages waits); a send outside a pump is
 * written at once. A queue that would pass its limit, or that makes no progress for
 * the send time-out, ends its session as a send time-out does. 1 set, 0 unknown mode. */
#define NP_SEND_BLOCKING 0
#define NP_SEND_QUEUED 1
NP_API int np_SetSendMode(int mode);
/* The most bytes one session of the calling thread may hold queued in NP_SEND_QUEUED
 * mode (read at each send); 0 restores the default, 16 MiB. */
NP_API void np_SetSendQueueLimit(uint32_t bytes);

/* The version of the runtime the process loaded, as NERLO_VERSION_NUMBER counts
 * (10000 * major + 100 * minor + patch): it may be newer than the headers a host
 * was built with. */
NP_API int np_GetVersion(void);

/* Servers started on the calling thread from now on close a session that has sent
 * part of a WebSocket frame or fragmented message, or part of a TCP length field or
 * message, and then nothing for timeoutMs milliseconds, and a WebSocket session
 * whose handshake is not complete that long after the accept or its last bytes
 * (past the handshake: close status 1008 first). A session idle between whole
 * messages is never closed. 0: never (the default); more than
 * NP_STALL_TIMEOUT_MAX_MS is taken as that. */
NP_API void np_SetStallTimeout(uint32_t timeoutMs);
/* 24 days: well inside the signed 32-bit tick differences the servers compare, so
 * a stalled session passes the time-out for days before the difference could wrap. */
#define NP_STALL_TIMEOUT_MAX_MS 2073600000u
/* Servers started on the calling thread from now on end a session whose frame,
 * message, handshake body or length field announces more than maxBytes bytes, before anything is
 * allocated for it (WebSocket: close status 1009). 0: no limit of its own (the
 * default; the libraries take up to 2^31 - 1 bytes). */
NP_API void np_SetMaxMessageSize(uint32_t maxBytes);
/* The Origin header of the handshake of the WebSocket session with this key, as
 * the client sent it (known from its connected event until the session is
 * deleted): its length in UTF-16 units, and the text NUL-terminated in buffer
 * when capacity holds it and the NUL; -1 when the handshake had none. */
NP_API int32_t np_GetSessionOrigin(uint64_t nSocketKey, NP_WCHAR* buffer, uint32_t capacity);

#ifdef __cplusplus
}
#endif

#endif
