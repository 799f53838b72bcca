# Installed into a folder the loader searches anyway (/usr/lib/<triplet>), the
# binaries carry no search path; installed elsewhere they find the libraries
# from their own place (NERLO_INSTALL_RPATH: whether they need to).
if(CMAKE_INSTALL_FULL_LIBDIR IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES)
  set(NERLO_INSTALL_RPATH OFF)
else()
  set(NERLO_INSTALL_RPATH ON)
endif()

# nerlo_shared_library(<target> VERSION_SCRIPT <file> [SOURCES ...])
# A shared library that exports only what its linker version script lists and
# finds its sibling libraries (the platform runtime) in its own folder. Without
# SOURCES it is made of the object libraries linked to it. Its file carries the
# project version and its SONAME the major one (libX.so.1).
function(nerlo_shared_library target)
  cmake_parse_arguments(ARG "" "VERSION_SCRIPT" "SOURCES" ${ARGN})
  add_library(${target} SHARED ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    BUILD_RPATH "\$ORIGIN"
    LINK_DEPENDS ${ARG_VERSION_SCRIPT}
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR})
  if(NERLO_INSTALL_RPATH)
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "\$ORIGIN")
  endif()
  target_link_options(${target} PRIVATE
    "LINKER:--version-script=${ARG_VERSION_SCRIPT}" "LINKER:--no-undefined")
endfunction()

# nerlo_static_library(<target> SOURCES ...): code compiled into the plug-ins.
# nerlo_object_library(<target> SOURCES ...): a library's code as objects, which
# its plug-in and its tests link whole.
# Both keep their symbols hidden: only a plug-in's version script exports.
function(nerlo_code_library kind target)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  add_library(${target} ${kind} ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()
function(nerlo_static_library target)
  nerlo_code_library(STATIC ${target} ${ARGN})
endfunction()
function(nerlo_object_library target)
  nerlo_code_library(OBJECT ${target} ${ARGN})
endfunction()

# nerlo_test(<name> SOURCES ... LIBS ... [PROPERTIES <test properties>]): a
# GoogleTest program registered with CTest.
function(nerlo_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  set(props TIMEOUT 300)
  if(ARG_TIMEOUT)
    set(props TIMEOUT ${ARG_TIMEOUT})
  endif()
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  list(APPEND props ${ARG_PROPERTIES})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${props})
endfunction()
