/*
 * Internal C interface of libNerloPlatform.so for the plug-ins (not for hosts).
 * It holds the process-wide state: loops and their descriptor watches, clocks
 * and their test override, alert and busy hooks. No C++ type crosses it.
 */
#ifndef NERLO_NPX_H
#define NERLO_NPX_H

#include <stdint.h>
#include "nerlo/platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Readiness bits passed to an NPX_IOPROC. NPX_PENDING means the watch was marked
 * with npx_SetPending (the owner has buffered input left to offer); NPX_FLUSH comes
 * alone, at the end of the pump that npx_FlushAfterDispatch asked it for, or before
 * a pump nested in a handler of that pump waits; NPX_WRITABLE only while write
 * interest is set; NPX_DEADLINE once the tick count reached the watch's deadline
 * (npx_SetDeadline). */
#define NPX_READABLE 0x1u
#define NPX_WRITABLE 0x2u
#define NPX_ERROR 0x4u
#define NPX_HANGUP 0x8u
#define NPX_PENDING 0x10u
#define NPX_FLUSH 0x20u
#define NPX_DEADLINE 0x40u

typedef void (*NPX_IOPROC)(void* context, uint32_t events);

/* Watches fd on the calling thread's loop (level-triggered, readable interest).
 * Returns a watch id that is never reused in the process, 0 on failure (errno set). */
NP_API uint64_t npx_WatchFd(int fd, NPX_IOPROC proc, void* context);
/* Stops the watch. Events already fetched for it are never delivered. Unknown ids are ignored. */
NP_API void npx_UnwatchFd(uint64_t watchId);
/* Delivers NPX_PENDING to the watch in the next pump, whether or not fd is ready. */
NP_API void npx_SetPending(uint64_t watchId);
/* Suspends the watch's notifications for ms milliseconds (used after a failing accept). */
NP_API void npx_PauseWatch(uint64_t watchId, uint32_t ms);
/* Nonzero when the watch belongs to the calling thread's loop. */
NP_API int npx_WatchOnThisThread(uint64_t watchId);
/* When the calling thread's loop is dispatching a pump and owns the watch: delivers
 * NPX_FLUSH to it once that pump has delivered its posts, and returns nonzero.
 * Returns 0 (nothing will come) otherwise. */
NP_API int npx_FlushAfterDispatch(uint64_t watchId);
/* Adds (nonzero) or removes (0) interest in the descriptor being writable. */
NP_API void npx_SetWriteInterest(uint64_t watchId, int on);
/* Delivers NPX_DEADLINE once, when npx_GetTickCount() has reached tick (a signed
 * 32-bit difference); a later call replaces it. The loop checks deadlines at
 * every pump, so a test clock moved past one fires it at the next pump. */
NP_API void npx_SetDeadline(uint64_t watchId, uint32_t tick);
NP_API void npx_ClearDeadline(uint64_t watchId);

/* Local time with milliseconds, in the Windows SYSTEMTIME field order. */
typedef struct NPX_SYSTEMTIME {
    uint16_t wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
} NPX_SYSTEMTIME;

/* Millisecond tick count since an arbitrary start, wrapping at 2^32. */
NP_API uint32_t npx_GetTickCount(void);
NP_API void npx_Sleep(uint32_t ms);
NP_API void npx_GetLocalTime(NPX_SYSTEMTIME* out);

/* Test clock: the tick count is the real one plus an offset; local time is the
 * real one unless an override is set (then it stays fixed until changed). */
NP_API void npx_SetTickOffsetForTesting(int64_t offsetMs);
NP_API void npx_SetLocalTimeForTesting(const NPX_SYSTEMTIME* timeOrNull);

/* Shows an alert through the host's handler (stderr without one). */
NP_API void npx_Alert(const NP_WCHAR* text, const NP_WCHAR* caption, uint32_t iconType);
/* Switches the wait cursor through the host's handler. */
NP_API void npx_SetBusyCursor(int busy);

/* A counted string of len units for the caller to write (its units start undefined). */
NP_API NP_BSTR npx_SysAllocStringUnfilled(uint32_t len);
/* Cuts str to its first len units (len at most its length) and returns it; it may have moved. */
NP_API NP_BSTR npx_SysTruncateString(NP_BSTR str, uint32_t len);
/* The IPv4 address (network byte order) that listeners of the calling thread bind
 * to: INADDR_ANY unless the host chose one with np_SetBindAddress. */
NP_API uint32_t npx_GetBindAddress(void);
/* The calling thread's send mode (np_SetSendMode) and queue limit in bytes. */
NP_API int npx_GetSendMode(void);
NP_API uint32_t npx_GetSendQueueLimit(void);
/* The stall time-out (ms) and the maximum message size (bytes) that servers started
 * on the calling thread take (np_SetStallTimeout, np_SetMaxMessageSize); 0: none. */
NP_API uint32_t npx_GetStallTimeout(void);
NP_API uint32_t npx_GetMaxMessageSize(void);
/* Files the Origin header of a WebSocket session's handshake for np_GetSessionOrigin;
 * NULL takes it back (the session is deleted). */
NP_API void npx_SetSessionOrigin(uint64_t nSocketKey, const NP_WCHAR* origin);

#ifdef __cplusplus
}
#endif

#endif
