/*
 * Finds the plug-in directory and turns each plug-in library into a filled function table. Each
 * loader opens the library named by its table's kLibrary, then resolves the exports one by one
 * into the table's members. Library and table travel together in one Plugin object, because the
 * function pointers are usable only while the library stays mapped. The loaders differ in their
 * list of exports and in whether the library is kept mapped.
 */
#include "loader/plugins.h"

#include <filesystem>

#include "support/system.h"

namespace nerlo::host {

// The plug-ins are looked for beside the program's own directory: an executable in /opt/app/bin
// gives /opt/app/lib.
std::string PluginDirectory() {
    // weakly_canonical removes the ".." and resolves links in the part that exists, without
    // failing merely because the lib directory is absent; a missing library then shows up when it
    // is opened.
    return std::filesystem::weakly_canonical(std::filesystem::path(ExecutableDir()) / ".." / "lib").string();
}

namespace {

// Api cannot be deduced from the arguments, so callers name it; it selects the file through
// kLibrary. An empty directory leaves the bare library name as the path.
template <typename Api>
SharedLibrary Open(const std::string& directory, bool keepMapped = false) {
    return SharedLibrary((std::filesystem::path(directory) / Api::kLibrary).string(), keepMapped);
}

}  // namespace

Plugin<WebSocketApi> LoadWebSocketPlugin(const std::string& directory) {
    // The empty braces value-initialise the table, so its members are null until the lines below
    // fill them.
    Plugin<WebSocketApi> plugin{Open<WebSocketApi>(directory), {}};
    const SharedLibrary& lib = plugin.library;
    // A reference, so that resolving writes straight into the plugin that is returned.
    WebSocketApi& api = plugin.api;
    // The compiler does not tie the member to the string: a name of another export would still
    // compile, and the call would then use the wrong signature. Keep each pair matched with the
    // decltype in the table.
    lib.Resolve(api.Init, "nws_InitNerloWebSockSvr");
    lib.Resolve(api.Destroy, "nws_Destroy");
    lib.Resolve(api.Start, "nws_StartNerloWebSockSvr");
    lib.Resolve(api.Stop, "nws_StopNerloWebSockSvr");
    lib.Resolve(api.SendData, "nws_SendData");
    lib.Resolve(api.SendDataByKey, "nws_SendDataByKey");
    lib.Resolve(api.GetData, "nws_GetData");
    lib.Resolve(api.CloseSession, "nws_CloseSession");
    lib.Resolve(api.CloseSessionByKey, "nws_CloseSessionByKey");
    lib.Resolve(api.IsConnected, "nws_IsConnected");
    lib.Resolve(api.IsConnectedByKey, "nws_IsConnectedByKey");
    lib.Resolve(api.SendPing, "nws_SendPing");
    lib.Resolve(api.SendPingByKey, "nws_SendPingByKey");
    lib.Resolve(api.SetSendTimeout, "nws_SetSendTimeout");
    lib.Resolve(api.SetLogFlag, "nws_SetLogFlag");
    lib.Resolve(api.GetSessionCount, "nws_GetSessionCount");
    lib.Resolve(api.SetBindPortNo, "nws_SetBindPortNo");
    return plugin;
}

// Same steps as for the WebSocket plug-in, but with the nts_ exports.
Plugin<TcpApi> LoadTcpPlugin(const std::string& directory) {
    Plugin<TcpApi> plugin{Open<TcpApi>(directory), {}};
    const SharedLibrary& lib = plugin.library;
    TcpApi& api = plugin.api;
    lib.Resolve(api.Init, "nts_InitNerloTcpSvr");
    lib.Resolve(api.Destroy, "nts_Destroy");
    lib.Resolve(api.Start, "nts_StartNerloTcpSvr");
    lib.Resolve(api.Stop, "nts_StopNerloTcpSvr");
    lib.Resolve(api.SendData, "nts_SendData");
    lib.Resolve(api.SendDataByKey, "nts_SendDataByKey");
    lib.Resolve(api.GetData, "nts_GetData");
    lib.Resolve(api.CloseSession, "nts_CloseSession");
    lib.Resolve(api.CloseSessionByKey, "nts_CloseSessionByKey");
    lib.Resolve(api.IsConnected, "nts_IsConnected");
    lib.Resolve(api.IsConnectedByKey, "nts_IsConnectedByKey");
    lib.Resolve(api.SetSendTimeout, "nts_SetSendTimeout");
    lib.Resolve(api.SetUtf8Flag, "nts_SetUtf8Flag");
    lib.Resolve(api.SetLogFlag, "nts_SetLogFlag");
    lib.Resolve(api.GetSessionCount, "nts_GetSessionCount");
    lib.Resolve(api.SetBindPortNo, "nts_SetBindPortNo");
    return plugin;
}

Plugin<DatabaseApi> LoadDatabasePlugin(const std::string& directory) {
    // The ODBC driver manager and its drivers keep process-wide state (caches,
    // exit handlers) that does not survive their unloading: they stay mapped.
    Plugin<DatabaseApi> plugin{Open<DatabaseApi>(directory, /*keepMapped=*/true), {}};
    const SharedLibrary& lib = plugin.library;
    DatabaseApi& api = plugin.api;
    // Resolving only looks up addresses; no interface object exists until a caller runs Init.
    lib.Resolve(api.Init, "ndb_InitNerloDBInterface");
    lib.Resolve(api.Destroy, "ndb_Destroy");
    lib.Resolve(api.Connect, "ndb_Connect");
    lib.Resolve(api.Disconnect, "ndb_Disconnect");
    lib.Resolve(api.ExecuteSQL, "ndb_ExecuteSQL");
    lib.Resolve(api.GetResultFieldCount, "ndb_GetResultFieldCount");
    lib.Resolve(api.GetResultRecordCount, "ndb_GetResultRecordCount");
    lib.Resolve(api.GetResultRecordFetch, "ndb_GetResultRecordFetch");
    lib.Resolve(api.GetFieldValue, "ndb_GetFieldValue");
    lib.Resolve(api.SetLogPath, "ndb_SetLogPath");
    lib.Resolve(api.GetResultFieldName, "ndb_GetResultFieldName");
    lib.Resolve(api.IsConnected, "ndb_IsConnected");
    lib.Resolve(api.AddCLOBData, "ndb_AddCLOBData");
    lib.Resolve(api.RemoveAllCLOBData, "ndb_RemoveAllCLOBData");
    lib.Resolve(api.Commit, "ndb_Commit");
    lib.Resolve(api.Rollback, "ndb_Rollback");
    lib.Resolve(api.SetAutoCommit, "ndb_SetAutoCommit");
    lib.Resolve(api.GetAutoCommit, "ndb_GetAutoCommit");
    lib.Resolve(api.GetLastErrorMessage, "ndb_GetLastErrorMessage");
    lib.Resolve(api.SetDisplayAlert, "ndb_SetDisplayAlert");
    lib.Resolve(api.GetDisplayAlert, "ndb_GetDisplayAlert");
    return plugin;
}

}  // namespace nerlo::host
