// Loads the three plug-ins from the host's library folder and resolves every
// export into its typed table.
#pragma once

#include <string>

#include "client/loader/plugin_api.h"
#include "client/loader/shared_library.h"

namespace nerlo::host {

// The folder the plug-ins are loaded from: $NERLO_PLUGIN_DIR when it is set, else
// the library folder of this host program, where its platform runtime was loaded
// from (build/lib in the build tree, the library folder of an installed tree).
std::string PluginDirectory();

template <typename Api>
struct Plugin {
    SharedLibrary library;
    Api api;
};

// Each throws LoadError when the library or one of its exports is missing.
Plugin<WebSocketApi> LoadWebSocketPlugin(const std::string& directory);
Plugin<TcpApi> LoadTcpPlugin(const std::string& directory);
Plugin<DatabaseApi> LoadDatabasePlugin(const std::string& directory);

}  // namespace nerlo::host
