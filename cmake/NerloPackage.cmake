# Debian packages built by `cpack -G DEB` in the build folder:
#   nerlo      the libraries, nerlo-host, nerlo-logcat, the demo page, nerlo-shell
#              with its pages, and the documents (components runtime, tools, shell)
#   nerlo-dev  headers, link names, the CMake package, the pkg-config files and
#              the documents' example hosts (component dev)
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
set(CPACK_COMPONENTS_ALL runtime tools dev)
if(TARGET nerlo-shell)
  list(APPEND CPACK_COMPONENTS_ALL shell)
endif()
foreach(component runtime tools shell)
  string(TOUPPER ${component} component)
  set(CPACK_COMPONENT_${component}_GROUP nerlo)
endforeach()
set(CPACK_COMPONENT_DEV_GROUP nerlo-dev)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_NERLO_PACKAGE_NAME nerlo)
set(CPACK_DEBIAN_NERLO_DESCRIPTION
  "Three plug-in libraries (WebSocket server, TCP server for length-prefixed messages, ODBC database access) with their platform runtime, the reference host nerlo-host with its chat demo, and the log reader nerlo-logcat.")
set(CPACK_DEBIAN_NERLO-DEV_PACKAGE_NAME nerlo-dev)
set(CPACK_DEBIAN_NERLO-DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_NERLO-DEV_PACKAGE_DEPENDS "nerlo (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_NERLO-DEV_DESCRIPTION
  "Development files: C headers, link names, the CMake package (find_package(Nerlo)) and pkg-config files for building a host against the Nerlo libraries.")
include(CPack)
