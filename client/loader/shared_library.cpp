/*
 * Wraps the dlopen handle of one plug-in from opening through symbol lookup to closing, and finds
 * the folder a loaded address came from; load and lookup failures surface as LoadError.
 */
#include "client/loader/shared_library.h"

#include <dlfcn.h>

#include <filesystem>

namespace nerlo::host {

SharedLibrary::SharedLibrary(const std::string& path, bool keepMapped) : path_(path) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | (keepMapped ? RTLD_NODELETE : 0));
    if (!handle_) {
        // Reading dlerror also clears it, so the text is fetched once and kept.
        const char* why = dlerror();
        throw LoadError("cannot load plug-in " + path + ": " + (why ? why : "unknown error"));
    }
}

SharedLibrary::~SharedLibrary() {
    if (handle_) dlclose(handle_);
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept : path_(std::move(other.path_)), handle_(other.handle_) {
    // Only one object may close the handle, so the source gives it up.
    other.handle_ = nullptr;
}

void* SharedLibrary::Address(const char* name) const {
    dlerror();
    void* address = dlsym(handle_, name);
    if (!address) throw LoadError("plug-in " + path_ + " has no export " + name);
    return address;
}

std::string LoadedLibraryFolder(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || !info.dli_fname) throw LoadError("cannot tell where a library was loaded from");
    // Symbolic links are resolved first, so a linked library yields the folder of its real file.
    return std::filesystem::weakly_canonical(std::filesystem::path(info.dli_fname)).parent_path().string();
}

}  // namespace nerlo::host
