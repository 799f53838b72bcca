# The version header generated from the one version number of project():
# include/nerlo/version.h in the build folder, installed with the other headers.
set(NERLO_GENERATED_INCLUDE_DIR ${PROJECT_BINARY_DIR}/include)
configure_file(${PROJECT_SOURCE_DIR}/include/nerlo/version.h.in ${NERLO_GENERATED_INCLUDE_DIR}/nerlo/version.h @ONLY)
