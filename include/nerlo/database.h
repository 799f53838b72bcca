/*
 * Host interface of the NerloDatabase plug-in: one handle per database interface
 * object, strings NUL-terminated UTF-16. Yes/no results are 1 or 0 (0 for a null
 * handle). Returned texts stay owned by the handle until its next
 * ndb_GetFieldValue, ndb_GetResultFieldName or ndb_GetLastErrorMessage, or
 * ndb_Destroy; a null handle gives NULL. Compiles as C11 and as C++.
 */
#ifndef NERLO_DATABASE_H
#define NERLO_DATABASE_H

#include <stdint.h>

#include "nerlo/platform.h"

#if defined(NERLO_BUILDING_DATABASE)
#define NDB_API __attribute__((visibility("default")))
#else
#define NDB_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NDB_INTERFACE_* NDB_HANDLE;

/* Requested database kinds of ndb_Connect. */
#define NDB_KIND_MYSQL 0
#define NDB_KIND_ORACLE 1
#define NDB_KIND_DB2 2
#define NDB_KIND_TIBERO 3
#define NDB_KIND_SQLSERVER 4
#define NDB_KIND_POSTGRESQL 5
#define NDB_KIND_MARIADB 6
#define NDB_KIND_ACCESS 7

/* 100: a new interface object, nothing connected; NULL when it cannot be allocated. */
NDB_API NDB_HANDLE ndb_InitNerloDBInterface(const NP_WCHAR* pDBIFName, NP_HWND hNotifyWnd);
/* 101: destroys the object (closing its connection); 0, or -9 for a null handle. */
NDB_API int32_t ndb_Destroy(NDB_HANDLE hDB);
/* 102: finds the kind's ODBC driver, builds the connection string and connects; 1 connected. */
NDB_API uint8_t ndb_Connect(NDB_HANDLE hDB, int16_t nDBKind, const NP_WCHAR* pDatabase, const NP_WCHAR* pDbq,
                            const NP_WCHAR* pServer, int32_t nPortNo, const NP_WCHAR* pUserID,
                            const NP_WCHAR* pPassword);
/* 103: closes the connection and drops the queued large texts. */
NDB_API void ndb_Disconnect(NDB_HANDLE hDB);
/* 104: runs a statement (prepared with the queued large texts when there are any); 1 executed.
 * A statement the driver rejects closes the connection. */
NDB_API uint8_t ndb_ExecuteSQL(NDB_HANDLE hDB, const NP_WCHAR* pSQL);
/* 105: result columns of the last direct execution. */
NDB_API int32_t ndb_GetResultFieldCount(NDB_HANDLE hDB);
/* 106: row count the driver reported for the last direct execution. */
NDB_API int32_t ndb_GetResultRecordCount(NDB_HANDLE hDB);
/* 107: 1 when the next row is current; 0 after the last row or a failed fetch; -1 null handle. */
NDB_API int16_t ndb_GetResultRecordFetch(NDB_HANDLE hDB);
/* 108: value of a column (0-based) of the current row as text, spaces trimmed; empty outside the columns. */
NDB_API const NP_WCHAR* ndb_GetFieldValue(NDB_HANDLE hDB, int32_t nFieldIndex);
/* 109: folder of the instance log (relative to the host program's folder); empty turns it off. */
NDB_API void ndb_SetLogPath(NDB_HANDLE hDB, const NP_WCHAR* pLogFolder);
/* 110: name of a described column (0-based); empty outside the field list. */
NDB_API const NP_WCHAR* ndb_GetResultFieldName(NDB_HANDLE hDB, int32_t nFieldIndex);
/* 111: 1 while the connection is alive. */
NDB_API uint8_t ndb_IsConnected(NDB_HANDLE hDB);
/* 112: queues a large text for the next statement's next parameter marker (NULL as empty text). */
NDB_API void ndb_AddCLOBData(NDB_HANDLE hDB, const NP_WCHAR* pCLOBData);
/* 113: empties the queued large texts. */
NDB_API void ndb_RemoveAllCLOBData(NDB_HANDLE hDB);
/* 114-117: 1 done; 0 not connected or failed. ndb_GetAutoCommit: 1 when autocommit is on. */
NDB_API uint8_t ndb_Commit(NDB_HANDLE hDB);
NDB_API uint8_t ndb_Rollback(NDB_HANDLE hDB);
NDB_API uint8_t ndb_SetAutoCommit(NDB_HANDLE hDB, int32_t nAutoCommit);
NDB_API uint8_t ndb_GetAutoCommit(NDB_HANDLE hDB);
/* 118: the last error text ("message (SQLSTATE)"), empty when there is none. */
NDB_API const NP_WCHAR* ndb_GetLastErrorMessage(NDB_HANDLE hDB);
/* 119-120: whether errors are also shown as alerts (on for a new handle). */
NDB_API void ndb_SetDisplayAlert(NDB_HANDLE hDB, uint8_t nDisplayAlert);
NDB_API uint8_t ndb_GetDisplayAlert(NDB_HANDLE hDB);

#ifdef __cplusplus
}
#endif

#endif
