# Installs the build into a fresh prefix and checks that what lands there
# works: the program runs from bin, and the manual page is where man looks and
# formats without a warning.
#   cmake -DBUILD_DIR=... -DPREFIX=... [-DGROFF=...] -P install_check.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()

execute_process(COMMAND "${PREFIX}/bin/korvane" --version
                RESULT_VARIABLE status OUTPUT_VARIABLE out)
if(NOT status EQUAL 0 OR NOT out STREQUAL "Korvane 0.1\nCopyright (c) 2026 the korvane developers\n\n")
  message(FATAL_ERROR "installed korvane --version gave ${status}: [${out}]")
endif()

set(page "${PREFIX}/share/man/man1/korvane.1")
if(NOT EXISTS "${page}")
  message(FATAL_ERROR "no manual page at ${page}")
endif()
if(GROFF)
  execute_process(COMMAND "${GROFF}" -man -Tutf8 -ww -z "${page}"
                  RESULT_VARIABLE status ERROR_VARIABLE warnings)
  if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "groff on the manual page: ${status}\n${warnings}")
  endif()
endif()
file(REMOVE_RECURSE "${PREFIX}")
