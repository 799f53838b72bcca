# What `cmake --install` lays out and what CPack packs:
#   lib/      the four shared libraries (libX.so.1 -> libX.so.1.0.0, libX.so for linking)
#   include/  nerlo/*.h with the generated nerlo/version.h
#   lib/cmake/Nerlo/   find_package(Nerlo): Nerlo::Platform and the three plug-ins
#   lib/pkgconfig/     nerlo-platform.pc and one .pc per plug-in requiring it
#   bin/      nerlo-host, nerlo-logcat;  share/nerlo/demo/  the demo page
#   share/doc/nerlo/   README, LICENSE, CHANGELOG, docs/
# Components: "runtime" (what a host needs to run) and "dev" (to build one).
include(CMakePackageConfigHelpers)

set(NERLO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Nerlo)
set(NERLO_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
set(NERLO_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/nerlo)
set(NERLO_DATA_DIR ${CMAKE_INSTALL_DATADIR}/nerlo)

# The libraries: exported names, the public headers as their interface and the
# platform runtime under every plug-in (its loop and strings are the host's too).
set(nerlo_libraries NerloPlatform NerloWebSocketServer NerloTcpServer NerloDatabase)
set_target_properties(NerloPlatform PROPERTIES EXPORT_NAME Platform)
set_target_properties(NerloWebSocketServer PROPERTIES EXPORT_NAME WebSocketServer)
set_target_properties(NerloTcpServer PROPERTIES EXPORT_NAME TcpServer)
set_target_properties(NerloDatabase PROPERTIES EXPORT_NAME Database)
target_include_directories(NerloPlatform INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
foreach(plugin NerloWebSocketServer NerloTcpServer NerloDatabase)
  target_link_libraries(${plugin} INTERFACE NerloPlatform)
endforeach()

install(TARGETS ${nerlo_libraries} EXPORT NerloTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/nerlo ${NERLO_GENERATED_INCLUDE_DIR}/nerlo
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev FILES_MATCHING PATTERN "*.h")
install(EXPORT NerloTargets NAMESPACE Nerlo:: DESTINATION ${NERLO_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/NerloConfig.cmake.in
  ${PROJECT_BINARY_DIR}/NerloConfig.cmake INSTALL_DESTINATION ${NERLO_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/NerloConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/NerloConfig.cmake ${PROJECT_BINARY_DIR}/NerloConfigVersion.cmake
  DESTINATION ${NERLO_CMAKE_DIR} COMPONENT dev)

# pkg-config files: the prefix is found from the file's own place, so the files
# stay right wherever the tree is installed or unpacked.
file(RELATIVE_PATH NERLO_PC_TO_PREFIX /${NERLO_PKGCONFIG_DIR} /)
string(REGEX REPLACE "/$" "" NERLO_PC_TO_PREFIX "${NERLO_PC_TO_PREFIX}")
function(nerlo_pkg_config file library description requires)
  set(PC_LIBRARY ${library})
  set(PC_DESCRIPTION ${description})
  set(PC_REQUIRES ${requires})
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/nerlo.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${file}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${file}.pc DESTINATION ${NERLO_PKGCONFIG_DIR} COMPONENT dev)
endfunction()
nerlo_pkg_config(nerlo-platform NerloPlatform "Nerlo platform runtime: host windows, event loop, strings, alerts" "")
nerlo_pkg_config(nerlo-websocket-server NerloWebSocketServer "Nerlo WebSocket server plug-in" nerlo-platform)
nerlo_pkg_config(nerlo-tcp-server NerloTcpServer "Nerlo TCP server plug-in for length-prefixed messages" nerlo-platform)
nerlo_pkg_config(nerlo-database NerloDatabase "Nerlo ODBC database plug-in" nerlo-platform)

# The programs find the libraries and the demo page from their own folder.
file(RELATIVE_PATH NERLO_BIN_TO_LIB /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
file(RELATIVE_PATH NERLO_BIN_TO_DATA /${CMAKE_INSTALL_BINDIR} /${NERLO_DATA_DIR})
set_target_properties(nerlo-host PROPERTIES INSTALL_RPATH "\$ORIGIN/${NERLO_BIN_TO_LIB}")
target_compile_definitions(nerlo-host PRIVATE NERLO_DATA_DIR_FROM_PROGRAM="${NERLO_BIN_TO_DATA}")
install(TARGETS nerlo-host nerlo-logcat RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/host/demo DESTINATION ${NERLO_DATA_DIR} COMPONENT runtime)

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  DESTINATION ${NERLO_DOC_DIR} COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${NERLO_DOC_DIR} RENAME copyright COMPONENT runtime)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${NERLO_DOC_DIR} COMPONENT runtime)

include(${CMAKE_CURRENT_LIST_DIR}/NerloPackage.cmake)
