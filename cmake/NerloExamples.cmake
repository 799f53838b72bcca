# The example hosts of README.md and docs/host-integration.md as files in
# ${NERLO_EXAMPLES_DIR}: every fenced block right below a "<!-- NAME -->" line
# whose NAME is a file name (echo_host.c, CMakeLists.txt, ...). The blocks named
# after a command line (pkg-config, in-tree, ...) stay in the documents. Made
# again whenever a document changes.
set(NERLO_EXAMPLES_DIR ${PROJECT_BINARY_DIR}/examples)

function(nerlo_extract_examples markdown)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${markdown})
  file(READ ${markdown} text)
  set(fence "```")
  while(TRUE)
    string(REGEX MATCH "<!-- ([A-Za-z0-9_-]+\\.[A-Za-z0-9_.]+) -->\n${fence}[a-z]*\n" opening "${text}")
    if(NOT opening)
      break()
    endif()
    set(name ${CMAKE_MATCH_1})
    string(FIND "${text}" "${opening}" at)
    string(LENGTH "${opening}" length)
    math(EXPR body_start "${at} + ${length}")
    string(SUBSTRING "${text}" ${body_start} -1 text)
    string(FIND "${text}" "\n${fence}" body_end)
    if(body_end LESS 0)
      message(FATAL_ERROR "${markdown}: the block of ${name} is not closed")
    endif()
    math(EXPR body_end "${body_end} + 1")
    string(SUBSTRING "${text}" 0 ${body_end} body)
    file(WRITE ${NERLO_EXAMPLES_DIR}/${name} "${body}")
    string(SUBSTRING "${text}" ${body_end} -1 text)
  endwhile()
endfunction()

file(REMOVE_RECURSE ${NERLO_EXAMPLES_DIR})
nerlo_extract_examples(${PROJECT_SOURCE_DIR}/README.md)
nerlo_extract_examples(${PROJECT_SOURCE_DIR}/docs/host-integration.md)
