// A plug-in opened with dlopen, closed when the object goes.
#pragma once

#include <stdexcept>
#include <string>

namespace nerlo::host {

class LoadError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class SharedLibrary {
  public:
    // Opens path with every symbol bound at once; LoadError with the loader's text on failure.
    // keepMapped leaves the library and what it loaded in memory after the object goes.
    explicit SharedLibrary(const std::string& path, bool keepMapped = false);
    ~SharedLibrary();
    SharedLibrary(SharedLibrary&& other) noexcept;
    SharedLibrary& operator=(SharedLibrary&&) = delete;
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // Binds fn to the export name; LoadError naming the library and the export when absent.
    template <typename Fn>
    void Resolve(Fn& fn, const char* name) const {
        fn = reinterpret_cast<Fn>(Address(name));
    }

    const std::string& Path() const { return path_; }

  private:
    void* Address(const char* name) const;

    std::string path_;
    void* handle_ = nullptr;
};

// The folder of the loaded library that holds address (a function of it); LoadError when none does.
std::string LoadedLibraryFolder(const void* address);

}  // namespace nerlo::host
