/*
 * Constructing the one static object sets the pointer that Get returns, and destroying it sets the
 * pointer back to null.
 */
#include "database/library_app.h"

#include "platform/support/system.h"

namespace nerlo {

namespace {

// Initialized before constructors run, so it cannot overwrite what theApp's constructor stores.
CNerloBrowserDBInterfaceApp* g_pApp = nullptr;
CNerloBrowserDBInterfaceApp theApp;

}  // namespace

CNerloBrowserDBInterfaceApp::CNerloBrowserDBInterfaceApp() {
    g_pApp = this;
}

CNerloBrowserDBInterfaceApp::~CNerloBrowserDBInterfaceApp() {
    g_pApp = nullptr;
}

CNerloBrowserDBInterfaceApp* CNerloBrowserDBInterfaceApp::Get() {
    return g_pApp;
}

const std::string& CNerloBrowserDBInterfaceApp::GetHostProcessDir() {
    if (m_strHostDir.empty()) m_strHostDir = ExecutableDir();
    return m_strHostDir;
}

}  // namespace nerlo
