# What `cmake --install` lays out (debian/ splits it into the Debian packages):
#   LIBDIR    the four shared libraries (libX.so.1 -> libX.so.1.0.0, libX.so for
#             linking); LIBDIR is lib/<triplet> in a Debian build
#   LIBDIR/nerlo-shell/   the shell's script bridge, loaded by WebKit's web process
#   include/  nerlo/*.h with the generated nerlo/version.h
#   LIBDIR/cmake/Nerlo/   find_package(Nerlo): Nerlo::Platform and the three plug-ins
#   LIBDIR/pkgconfig/     nerlo-platform.pc and one .pc per plug-in requiring it
#   bin/      nerlo-host, nerlo-logcat, nerlo-shell
#   share/nerlo/demo/     the demo page;  share/nerlo/shell/  the shell's pages and nerlo.js
#   share/man/man1/       the programs' manual pages (from man/*.1.in)
#   share/bash-completion/completions/   their completions
#   share/doc/nerlo/      README, LICENSE, CHANGELOG, docs/, and examples/: the documents' example hosts
# Components: "runtime" (what a host needs to run), "dev" (to build one), "tools",
# "shell".
include(CMakePackageConfigHelpers)

set(NERLO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Nerlo)
set(NERLO_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
set(NERLO_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/nerlo)
set(NERLO_DATA_DIR ${CMAKE_INSTALL_DATADIR}/nerlo)
set(NERLO_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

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

# pkg-config files with plain paths (-I/usr/include): the prefix is written in as
# the tree is installed, so that `cmake --install --prefix DIR` gets DIR's.
function(nerlo_pkg_config file library description requires)
  set(PC_LIBRARY ${library})
  set(PC_DESCRIPTION ${description})
  set(PC_REQUIRES ${requires})
  set(template ${PROJECT_BINARY_DIR}/pkgconfig/${file}.pc.in)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/nerlo.pc.in ${template} @ONLY)
  install(CODE "
    file(READ \"${template}\" text)
    string(REPLACE \"%PREFIX%\" \"\${CMAKE_INSTALL_PREFIX}\" text \"\${text}\")
    file(WRITE \"${PROJECT_BINARY_DIR}/pkgconfig/installed/${file}.pc\" \"\${text}\")
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${NERLO_PKGCONFIG_DIR}\" TYPE FILE
      FILES \"${PROJECT_BINARY_DIR}/pkgconfig/installed/${file}.pc\")" COMPONENT dev)
endfunction()
nerlo_pkg_config(nerlo-platform NerloPlatform "Nerlo platform runtime: host windows, event loop, strings, alerts" "")
nerlo_pkg_config(nerlo-websocket-server NerloWebSocketServer "Nerlo WebSocket server plug-in" nerlo-platform)
nerlo_pkg_config(nerlo-tcp-server NerloTcpServer "Nerlo TCP server plug-in for length-prefixed messages" nerlo-platform)
nerlo_pkg_config(nerlo-database NerloDatabase "Nerlo ODBC database plug-in" nerlo-platform)

# The programs find the libraries through the loader (installed beside the
# system's, or through the rpath to the installed library folder) and their pages
# from their own folder.
file(RELATIVE_PATH NERLO_BIN_TO_LIB /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
file(RELATIVE_PATH NERLO_BIN_TO_DATA /${CMAKE_INSTALL_BINDIR} /${NERLO_DATA_DIR})
set(nerlo_programs nerlo-host nerlo-logcat)
if(NERLO_INSTALL_RPATH)
  set_target_properties(nerlo-host PROPERTIES INSTALL_RPATH "\$ORIGIN/${NERLO_BIN_TO_LIB}")
endif()
target_compile_definitions(nerlo-host PRIVATE NERLO_DATA_DIR_FROM_PROGRAM="${NERLO_BIN_TO_DATA}")
install(TARGETS nerlo-host nerlo-logcat RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/host/demo DESTINATION ${NERLO_DATA_DIR} COMPONENT tools)
if(TARGET nerlo-shell)
  list(APPEND nerlo_programs nerlo-shell)
  if(NERLO_INSTALL_RPATH)
    set_target_properties(nerlo-shell PROPERTIES INSTALL_RPATH "\$ORIGIN/${NERLO_BIN_TO_LIB}")
  endif()
  target_compile_definitions(nerlo-shell PRIVATE NERLO_DATA_DIR_FROM_PROGRAM="${NERLO_BIN_TO_DATA}")
  install(TARGETS nerlo-shell RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT shell)
  install(TARGETS nerlo-shell-bridge LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/nerlo-shell COMPONENT shell)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/shell/pages ${PROJECT_SOURCE_DIR}/shell/js
    DESTINATION ${NERLO_DATA_DIR}/shell COMPONENT shell)
endif()

# Each program's manual page and bash completion.
foreach(program ${nerlo_programs})
  if(program STREQUAL "nerlo-shell")
    set(component shell)
  else()
    set(component tools)
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/man/${program}.1.in ${PROJECT_BINARY_DIR}/man/${program}.1 @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/man/${program}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
  install(FILES ${PROJECT_SOURCE_DIR}/scripts/completion/nerlo.bash DESTINATION ${NERLO_COMPLETION_DIR}
    RENAME ${program} COMPONENT ${component})
endforeach()

# The documents, and their example hosts as files (cmake/NerloExamples.cmake).
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  DESTINATION ${NERLO_DOC_DIR} COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${NERLO_DOC_DIR} RENAME copyright COMPONENT runtime)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${NERLO_DOC_DIR} COMPONENT runtime)
include(${CMAKE_CURRENT_LIST_DIR}/NerloExamples.cmake)
install(DIRECTORY ${NERLO_EXAMPLES_DIR}/ DESTINATION ${NERLO_DOC_DIR}/examples COMPONENT dev)
