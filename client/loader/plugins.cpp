#include "client/loader/plugins.h"

#include <cstdlib>
#include <filesystem>

#include "nerlo/platform.h"

namespace nerlo::host {

std::string PluginDirectory() {
    if (const char* chosen = std::getenv("NERLO_PLUGIN_DIR"); chosen && *chosen) return chosen;
    return LoadedLibraryFolder(reinterpret_cast<const void*>(&np_CreateWindow));
}

namespace {

template <typename Api>
Plugin<Api> Load(const std::string& directory, bool keepMapped) {
    Plugin<Api> plugin{SharedLibrary((std::filesystem::path(directory) / Api::kLibrary).string(), keepMapped), {}};
    Api::ResolveAll(plugin.api, [&](auto& fn, const char* name) { plugin.library.Resolve(fn, name); });
    return plugin;
}

}  // namespace

Plugin<WebSocketApi> LoadWebSocketPlugin(const std::string& directory) {
    return Load<WebSocketApi>(directory, false);
}

Plugin<TcpApi> LoadTcpPlugin(const std::string& directory) {
    return Load<TcpApi>(directory, false);
}

Plugin<DatabaseApi> LoadDatabasePlugin(const std::string& directory) {
    // The ODBC driver manager and its drivers keep process-wide state (caches,
    // exit handlers) that does not survive their unloading: they stay mapped.
    return Load<DatabaseApi>(directory, /*keepMapped=*/true);
}

}  // namespace nerlo::host
