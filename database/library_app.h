// The library's application object, created when the library is loaded. It
// takes no part in database work; it remembers the host program's folder.
#pragma once

#include <string>

namespace nerlo {

class CNerloBrowserDBInterfaceApp {
  public:
    CNerloBrowserDBInterfaceApp();
    ~CNerloBrowserDBInterfaceApp();
    CNerloBrowserDBInterfaceApp(const CNerloBrowserDBInterfaceApp&) = delete;
    CNerloBrowserDBInterfaceApp& operator=(const CNerloBrowserDBInterfaceApp&) = delete;

    // Folder of the host program without a trailing '/'; empty when it cannot be
    // found (asked again next time) or when the program lies in the root.
    const std::string& GetHostProcessDir();

    // The loaded library's object; null before it is constructed and after it is gone.
    static CNerloBrowserDBInterfaceApp* Get();

  private:
    std::string m_strHostDir;
};

}  // namespace nerlo
