# The optimised builds are hardened as Debian hardens its packages: fortified
# C library calls (they need optimisation), stack protection, a read-only
# relocation table bound at start, and position-independent programs. The
# sanitizer builds do without: their own instrumentation checks the same faults.
include(CheckPIESupported)
check_pie_supported()
if(NOT NERLO_SANITIZE AND NOT NERLO_SANITIZE_THREAD AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2 -fstack-protector-strong)
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
