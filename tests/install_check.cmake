# Installs the build into a fresh prefix and checks that what lands there
# works: both programs run from bin, their manual pages are where man looks and
# format without a warning, and the licence comes along.
#   cmake -DBUILD_DIR=... -DPREFIX=... -DVERSION=... [-DGROFF=...] [-DGZIP=...]
#         -P install_check.cmake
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

execute_process(COMMAND "${PREFIX}/bin/korvane-site" --version
                RESULT_VARIABLE status OUTPUT_VARIABLE out)
if(NOT status EQUAL 0 OR NOT out STREQUAL "korvane-site ${VERSION}\n")
  message(FATAL_ERROR "installed korvane-site --version gave ${status}: [${out}]")
endif()

# Each program's page, compressed, as Debian wants it, wherever gzip was
# found when configuring.
foreach(program korvane korvane-site)
  set(page "${PREFIX}/share/man/man1/${program}.1")
  if(GZIP)
    string(APPEND page ".gz")
  endif()
  if(NOT EXISTS "${page}")
    message(FATAL_ERROR "no manual page at ${page}")
  endif()
  # The version in its title is the one the build was configured with.
  if(GZIP)
    execute_process(COMMAND "${GZIP}" -dc "${page}" OUTPUT_VARIABLE text)
  else()
    file(READ "${page}" text)
  endif()
  string(REGEX MATCH "\n\\.TH [^\n]*" title "\n${text}")
  if(NOT title MATCHES "\"korvane ${VERSION}\"")
    message(FATAL_ERROR "${page}: the title does not name korvane ${VERSION}:${title}")
  endif()
  if(GROFF)
    if(GZIP)
      execute_process(COMMAND "${GZIP}" -dc "${page}"
                      COMMAND "${GROFF}" -man -Tutf8 -ww -z
                      RESULT_VARIABLE status ERROR_VARIABLE warnings)
    else()
      execute_process(COMMAND "${GROFF}" -man -Tutf8 -ww -z "${page}"
                      RESULT_VARIABLE status ERROR_VARIABLE warnings)
    endif()
    if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
      message(FATAL_ERROR "groff on ${page}: ${status}\n${warnings}")
    endif()
  endif()
endforeach()

set(copyright "${PREFIX}/share/doc/korvane/copyright")
if(NOT EXISTS "${copyright}")
  message(FATAL_ERROR "no licence at ${copyright}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
