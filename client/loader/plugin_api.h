// Typed tables of the plug-ins' exports, filled by dlsym at run time. Each
// member has exactly the type of the public declaration (a narrower or wider
// result read through dlsym would be garbage); the host never links the
// plug-ins, so it reaches their exports only through these tables.
#pragma once

#include "nerlo/database.h"
#include "nerlo/tcp_server.h"
#include "nerlo/version.h"
#include "nerlo/websocket_server.h"

namespace nerlo::host {

using Text = const NP_WCHAR*;
// The server instances' handle.
using PluginHandle = void*;

// Each list names a table member and the export it is bound to, in ordinal order.
// clang-format off
#define NERLO_WEBSOCKET_EXPORTS(X)              \
    X(Init, nws_InitNerloWebSockSvr)            \
    X(Destroy, nws_Destroy)                     \
    X(Start, nws_StartNerloWebSockSvr)          \
    X(Stop, nws_StopNerloWebSockSvr)            \
    X(SendData, nws_SendData)                   \
    X(SendDataByKey, nws_SendDataByKey)         \
    X(GetData, nws_GetData)                     \
    X(CloseSession, nws_CloseSession)           \
    X(CloseSessionByKey, nws_CloseSessionByKey) \
    X(IsConnected, nws_IsConnected)             \
    X(IsConnectedByKey, nws_IsConnectedByKey)   \
    X(SendPing, nws_SendPing)                   \
    X(SendPingByKey, nws_SendPingByKey)         \
    X(SetSendTimeout, nws_SetSendTimeout)       \
    X(SetLogFlag, nws_SetLogFlag)               \
    X(GetSessionCount, nws_GetSessionCount)     \
    X(SetBindPortNo, nws_SetBindPortNo)

#define NERLO_TCP_EXPORTS(X)                    \
    X(Init, nts_InitNerloTcpSvr)                \
    X(Destroy, nts_Destroy)                     \
    X(Start, nts_StartNerloTcpSvr)              \
    X(Stop, nts_StopNerloTcpSvr)                \
    X(SendData, nts_SendData)                   \
    X(SendDataByKey, nts_SendDataByKey)         \
    X(GetData, nts_GetData)                     \
    X(CloseSession, nts_CloseSession)           \
    X(CloseSessionByKey, nts_CloseSessionByKey) \
    X(IsConnected, nts_IsConnected)             \
    X(IsConnectedByKey, nts_IsConnectedByKey)   \
    X(SetSendTimeout, nts_SetSendTimeout)       \
    X(SetUtf8Flag, nts_SetUtf8Flag)             \
    X(SetLogFlag, nts_SetLogFlag)               \
    X(GetSessionCount, nts_GetSessionCount)     \
    X(SetBindPortNo, nts_SetBindPortNo)

#define NERLO_DATABASE_EXPORTS(X)                     \
    X(Init, ndb_InitNerloDBInterface)                 \
    X(Destroy, ndb_Destroy)                           \
    X(Connect, ndb_Connect)                           \
    X(Disconnect, ndb_Disconnect)                     \
    X(ExecuteSQL, ndb_ExecuteSQL)                     \
    X(GetResultFieldCount, ndb_GetResultFieldCount)   \
    X(GetResultRecordCount, ndb_GetResultRecordCount) \
    X(GetResultRecordFetch, ndb_GetResultRecordFetch) \
    X(GetFieldValue, ndb_GetFieldValue)               \
    X(SetLogPath, ndb_SetLogPath)                     \
    X(GetResultFieldName, ndb_GetResultFieldName)     \
    X(IsConnected, ndb_IsConnected)                   \
    X(AddCLOBData, ndb_AddCLOBData)                   \
    X(RemoveAllCLOBData, ndb_RemoveAllCLOBData)       \
    X(Commit, ndb_Commit)                             \
    X(Rollback, ndb_Rollback)                         \
    X(SetAutoCommit, ndb_SetAutoCommit)               \
    X(GetAutoCommit, ndb_GetAutoCommit)               \
    X(GetLastErrorMessage, ndb_GetLastErrorMessage)   \
    X(SetDisplayAlert, ndb_SetDisplayAlert)           \
    X(GetDisplayAlert, ndb_GetDisplayAlert)
// clang-format on

#define NERLO_EXPORT_MEMBER(member, name) decltype(&name) member = nullptr;
#define NERLO_EXPORT_RESOLVE(member, name) resolve(table.member, #name);

// Each table: its library's file name, its members, and ResolveAll, which calls
// resolve(member, "export") for every member.
#define NERLO_EXPORT_TABLE(Table, library, EXPORTS)                    \
    struct Table {                                                     \
        static constexpr const char* kLibrary = library;               \
        EXPORTS(NERLO_EXPORT_MEMBER)                                   \
        template <typename Resolve>                                    \
        static void ResolveAll(Table& table, const Resolve& resolve) { \
            EXPORTS(NERLO_EXPORT_RESOLVE)                              \
        }                                                              \
    };

// The libraries are opened by their SONAME, which the run-time package installs
// (the bare .so name is a link of the development package).
NERLO_EXPORT_TABLE(WebSocketApi, "libNerloWebSocketServer.so." NERLO_SOVERSION, NERLO_WEBSOCKET_EXPORTS)
NERLO_EXPORT_TABLE(TcpApi, "libNerloTcpServer.so." NERLO_SOVERSION, NERLO_TCP_EXPORTS)
NERLO_EXPORT_TABLE(DatabaseApi, "libNerloDatabase.so." NERLO_SOVERSION, NERLO_DATABASE_EXPORTS)

#undef NERLO_EXPORT_TABLE
#undef NERLO_EXPORT_RESOLVE
#undef NERLO_EXPORT_MEMBER

}  // namespace nerlo::host
