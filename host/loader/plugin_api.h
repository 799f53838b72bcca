// Typed tables of the plug-ins' exports, filled by dlsym at run time. The
// function types are those of the public headers; the host never links the
// plug-ins, so it names their exports only through these tables.
#pragma once

#include <cstdint>

#include "nerlo/platform.h"

namespace nerlo::host {

using PluginHandle = void*;
using Text = const NP_WCHAR*;

struct WebSocketApi {
    static constexpr const char* kLibrary = "libNerloWebSocketServer.so";

    PluginHandle (*Init)(Text pSvrName, NP_HWND hNotifyWnd, int32_t nBindPortNo, int32_t nSendTimeout,
                         int16_t nLogFlag, Text pLogPath, Text pLogFileName, Text pLogLevel,
                         int16_t nLogEncodeFlag) = nullptr;
    int32_t (*Destroy)(PluginHandle) = nullptr;
    uint16_t (*Start)(PluginHandle, int32_t nBindPortNo) = nullptr;
    uint16_t (*Stop)(PluginHandle, int16_t nCloseSessionFlag, int16_t nFireEventFlag) = nullptr;
    uint16_t (*SendData)(PluginHandle, Text pRemoteIpAddr, int32_t nRemotePortNo, Text pSendData) = nullptr;
    uint16_t (*SendDataByKey)(PluginHandle, uint64_t nSocketKey, Text pSendData) = nullptr;
    NP_BSTR (*GetData)(PluginHandle, Text pDataKey) = nullptr;
    uint16_t (*CloseSession)(PluginHandle, Text pRemoteIpAddr, int32_t nRemotePortNo) = nullptr;
    uint16_t (*CloseSessionByKey)(PluginHandle, uint64_t nSocketKey, int16_t nFireEventFlag) = nullptr;
    uint16_t (*IsConnected)(PluginHandle, Text pRemoteIpAddr, int32_t nRemotePortNo) = nullptr;
    uint16_t (*IsConnectedByKey)(PluginHandle, uint64_t nSocketKey) = nullptr;
    uint16_t (*SendPing)(PluginHandle, Text pRemoteIpAddr, int32_t nRemotePortNo) = nullptr;
    uint16_t (*SendPingByKey)(PluginHandle, uint64_t nSocketKey) = nullptr;
    uint16_t (*SetSendTimeout)(PluginHandle, int32_t nSendTimeout) = nullptr;
    uint16_t (*SetLogFlag)(PluginHandle, int16_t nLogFlag) = nullptr;
    int32_t (*GetSessionCount)(PluginHandle) = nullptr;
    uint16_t (*SetBindPortNo)(PluginHandle, int32_t nBindPortNo) = nullptr;
};

struct TcpApi {
    static constexpr const char* kLibrary = "libNerloTcpServer.so";

    PluginHandle (*Init)(Text pSvrName, NP_HWND hNotifyWnd, int32_t nBindPortNo, int32_t nSendTimeout,
                         int16_t nUtf8Flag, int16_t nLengthFieldLength, int16_t nLenIncFlag, int16_t nLogFlag,
                         Text pLogPath, Text pLogFileName, Text pLogLevel, int16_t nLogEncodeFlag) = nullptr;
    int32_t (*Destroy)(PluginHandle) = nullptr;
    uint16_t (*Start)(PluginHandle, int32_t nBindPortNo) = nullptr;
    uint16_t (*Stop)(PluginHandle, uint16_t nCloseSessionFlag, uint16_t nFireEventFlag) = nullptr;
    uint16_t (*SendData)(PluginHandle, Text pRemoteIpAddr, int32_t nRemotePortNo, Text pSendData) = nullptr;
    uint16_t (*SendDataByKey)(PluginHandle, uint64_t nSocketKey, Text pSendData) = nullptr;
    NP_BSTR (*GetData)(PluginHandle, Text pDataKey) = nullptr;
    uint16_t (*CloseSession)(PluginHandle, Text pRemoteIpAddr, int32_t nRemotePortNo,
                             uint16_t nFireEventFlag) = nullptr;
    uint16_t (*CloseSessionByKey)(PluginHandle, uint64_t nSocketKey, uint16_t nFireEventFlag) = nullptr;
    uint16_t (*IsConnected)(PluginHandle, Text pRemoteIpAddr, int32_t nRemotePortNo) = nullptr;
    uint16_t (*IsConnectedByKey)(PluginHandle, uint64_t nSocketKey) = nullptr;
    uint16_t (*SetSendTimeout)(PluginHandle, int32_t nSendTimeout) = nullptr;
    uint16_t (*SetUtf8Flag)(PluginHandle, uint16_t nUtf8Flag) = nullptr;
    uint16_t (*SetLogFlag)(PluginHandle, int16_t nLogFlag) = nullptr;
    int32_t (*GetSessionCount)(PluginHandle) = nullptr;
    uint16_t (*SetBindPortNo)(PluginHandle, int32_t nBindPortNo) = nullptr;
};

struct DatabaseApi {
    static constexpr const char* kLibrary = "libNerloDatabase.so";

    PluginHandle (*Init)(Text pDBIFName, NP_HWND hNotifyWnd) = nullptr;
    int32_t (*Destroy)(PluginHandle) = nullptr;
    uint8_t (*Connect)(PluginHandle, int16_t nDBKind, Text pDatabase, Text pDbq, Text pServer, int32_t nPortNo,
                       Text pUserID, Text pPassword) = nullptr;
    void (*Disconnect)(PluginHandle) = nullptr;
    uint8_t (*ExecuteSQL)(PluginHandle, Text pSQL) = nullptr;
    int32_t (*GetResultFieldCount)(PluginHandle) = nullptr;
    int32_t (*GetResultRecordCount)(PluginHandle) = nullptr;
    int16_t (*GetResultRecordFetch)(PluginHandle) = nullptr;
    Text (*GetFieldValue)(PluginHandle, int32_t nFieldIndex) = nullptr;
    void (*SetLogPath)(PluginHandle, Text pLogFolder) = nullptr;
    Text (*GetResultFieldName)(PluginHandle, int32_t nFieldIndex) = nullptr;
    uint8_t (*IsConnected)(PluginHandle) = nullptr;
    void (*AddCLOBData)(PluginHandle, Text pCLOBData) = nullptr;
    void (*RemoveAllCLOBData)(PluginHandle) = nullptr;
    uint8_t (*Commit)(PluginHandle) = nullptr;
    uint8_t (*Rollback)(PluginHandle) = nullptr;
    uint8_t (*SetAutoCommit)(PluginHandle, int32_t nAutoCommit) = nullptr;
    uint8_t (*GetAutoCommit)(PluginHandle) = nullptr;
    Text (*GetLastErrorMessage)(PluginHandle) = nullptr;
    void (*SetDisplayAlert)(PluginHandle, uint8_t nDisplayAlert) = nullptr;
    uint8_t (*GetDisplayAlert)(PluginHandle) = nullptr;
};

}  // namespace nerlo::host
