// Typed tables of the plug-ins' exports, filled by dlsym at run time. Each
// member has exactly the type of the public declaration (a narrower or wider
// result read through dlsym would be garbage); the host never links the
// plug-ins, so it reaches their exports only through these tables.
#pragma once

#include "nerlo/database.h"
#include "nerlo/tcp_server.h"
#include "nerlo/websocket_server.h"

namespace nerlo::host {

using Text = const NP_WCHAR*;

// The server instances' handle.
using PluginHandle = void*;

// Init and Resolve aside, code reaches these members through ServerInstance<Api>, which calls
// Destroy, Start, SendDataByKey, GetData and GetSessionCount on either server table. Those names
// must therefore stay spelled alike here and in TcpApi, with compatible parameters.
struct WebSocketApi {
    static constexpr const char* kLibrary = "libNerloWebSocketServer.so";

    // decltype only inspects the declaration and never evaluates it, so naming the export here
    // creates no link dependency. The pointer stays null until LoadWebSocketPlugin resolves it; a
    // member added here needs its own Resolve line there, or calling it goes through a null
    // pointer.
    decltype(&nws_InitNerloWebSockSvr) Init = nullptr;
    decltype(&nws_Destroy) Destroy = nullptr;
    decltype(&nws_StartNerloWebSockSvr) Start = nullptr;
    decltype(&nws_StopNerloWebSockSvr) Stop = nullptr;
    decltype(&nws_SendData) SendData = nullptr;
    decltype(&nws_SendDataByKey) SendDataByKey = nullptr;
    // Returns a counted string that the caller must release; ServerInstance::TakeData does so
    // through TakeBstr.
    decltype(&nws_GetData) GetData = nullptr;
    decltype(&nws_CloseSession) CloseSession = nullptr;
    decltype(&nws_CloseSessionByKey) CloseSessionByKey = nullptr;
    decltype(&nws_IsConnected) IsConnected = nullptr;
    decltype(&nws_IsConnectedByKey) IsConnectedByKey = nullptr;
    decltype(&nws_SendPing) SendPing = nullptr;
    decltype(&nws_SendPingByKey) SendPingByKey = nullptr;
    decltype(&nws_SetSendTimeout) SetSendTimeout = nullptr;
    decltype(&nws_SetLogFlag) SetLogFlag = nullptr;
    decltype(&nws_GetSessionCount) GetSessionCount = nullptr;
    decltype(&nws_SetBindPortNo) SetBindPortNo = nullptr;
};

// Mirrors WebSocketApi without the ping calls and with a UTF-8 switch.
struct TcpApi {
    static constexpr const char* kLibrary = "libNerloTcpServer.so";

    // Takes more arguments than the WebSocket Init (a UTF-8 flag, a width and a length flag),
    // which is why each server kind has its own Create function.
    decltype(&nts_InitNerloTcpSvr) Init = nullptr;
    decltype(&nts_Destroy) Destroy = nullptr;
    decltype(&nts_StartNerloTcpSvr) Start = nullptr;
    decltype(&nts_StopNerloTcpSvr) Stop = nullptr;
    decltype(&nts_SendData) SendData = nullptr;
    decltype(&nts_SendDataByKey) SendDataByKey = nullptr;
    decltype(&nts_GetData) GetData = nullptr;
    decltype(&nts_CloseSession) CloseSession = nullptr;
    decltype(&nts_CloseSessionByKey) CloseSessionByKey = nullptr;
    decltype(&nts_IsConnected) IsConnected = nullptr;
    decltype(&nts_IsConnectedByKey) IsConnectedByKey = nullptr;
    decltype(&nts_SetSendTimeout) SetSendTimeout = nullptr;
    decltype(&nts_SetUtf8Flag) SetUtf8Flag = nullptr;
    decltype(&nts_SetLogFlag) SetLogFlag = nullptr;
    decltype(&nts_GetSessionCount) GetSessionCount = nullptr;
    decltype(&nts_SetBindPortNo) SetBindPortNo = nullptr;
};

// Works on an NDB_HANDLE rather than the servers' PluginHandle, so ServerInstance does not serve
// it.
struct DatabaseApi {
    static constexpr const char* kLibrary = "libNerloDatabase.so";

    decltype(&ndb_InitNerloDBInterface) Init = nullptr;
    decltype(&ndb_Destroy) Destroy = nullptr;
    decltype(&ndb_Connect) Connect = nullptr;
    decltype(&ndb_Disconnect) Disconnect = nullptr;
    // A rejected statement also closes the connection, so a caller cannot simply go on with the
    // next statement after a 0.
    decltype(&ndb_ExecuteSQL) ExecuteSQL = nullptr;
    decltype(&ndb_GetResultFieldCount) GetResultFieldCount = nullptr;
    decltype(&ndb_GetResultRecordCount) GetResultRecordCount = nullptr;
    // Compare with 1 rather than testing for non-zero: a null handle gives -1, which would
    // otherwise count as a row.
    decltype(&ndb_GetResultRecordFetch) GetResultRecordFetch = nullptr;
    // Copy the text before asking for another value, a column name or the last error, since each
    // of these ends its lifetime.
    decltype(&ndb_GetFieldValue) GetFieldValue = nullptr;
    decltype(&ndb_SetLogPath) SetLogPath = nullptr;
    decltype(&ndb_GetResultFieldName) GetResultFieldName = nullptr;
    decltype(&ndb_IsConnected) IsConnected = nullptr;
    decltype(&ndb_AddCLOBData) AddCLOBData = nullptr;
    decltype(&ndb_RemoveAllCLOBData) RemoveAllCLOBData = nullptr;
    decltype(&ndb_Commit) Commit = nullptr;
    decltype(&ndb_Rollback) Rollback = nullptr;
    decltype(&ndb_SetAutoCommit) SetAutoCommit = nullptr;
    decltype(&ndb_GetAutoCommit) GetAutoCommit = nullptr;
    decltype(&ndb_GetLastErrorMessage) GetLastErrorMessage = nullptr;
    decltype(&ndb_SetDisplayAlert) SetDisplayAlert = nullptr;
    decltype(&ndb_GetDisplayAlert) GetDisplayAlert = nullptr;
};

}  // namespace nerlo::host
