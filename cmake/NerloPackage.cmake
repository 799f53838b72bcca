# Debian packages built by `cpack -G DEB` in the build folder:
#   nerlo      the libraries, nerlo-host, nerlo-logcat, the demo page and the documents
#   nerlo-dev  headers, link names, the CMake package and the pkg-config files
# The run-time dependencies (C++ runtime, unixODBC) are read off the binaries by
# dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME nerlo)
set(CPACK_PACKAGE_VENDOR "The Nerlo authors")
set(CPACK_PACKAGE_CONTACT "The Nerlo authors <nerlo@localhost>")
# The summary is the first line of both packages' descriptions.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "WebSocket, TCP and ODBC database plug-ins for browser-shell hosts")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_COMPONENTS_ALL runtime dev)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME nerlo)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
  "Three plug-in libraries (WebSocket server, TCP server for length-prefixed messages, ODBC database access) with their platform runtime, the reference host nerlo-host with its chat demo, and the log reader nerlo-logcat.")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME nerlo-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "nerlo (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEV_DESCRIPTION
  "Development files: C headers, link names, the CMake package (find_package(Nerlo)) and pkg-config files for building a host against the Nerlo libraries.")
include(CPack)
