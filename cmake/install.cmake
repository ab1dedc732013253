# Installed like any Linux tool: the programs in bin, their manual pages in
# share/man/man1 and the licence in share/doc/korvane; a Debian package from
# `cpack -G DEB` in the build folder.
include(GNUInstallDirs)
install(TARGETS korvane korvane-site RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(KORVANE_MAINTAINER "The korvane developers <korvane@example.org>"
    CACHE STRING "Maintainer field of the Debian package")
set(KORVANE_DEBIAN_RELEASE 1)

configure_file(man/korvane.1.in man/korvane.1 @ONLY)
configure_file(man/korvane-site.1.in man/korvane-site.1 @ONLY)

# The licence as Debian reads it: its terms, with the copyright, in the
# machine-readable form of /usr/share/doc/<package>/copyright.
file(READ LICENSE korvane_licence)
string(FIND "${korvane_licence}" "Permission is hereby granted" korvane_terms_at)
string(SUBSTRING "${korvane_licence}" ${korvane_terms_at} -1 KORVANE_LICENCE_TERMS)
string(STRIP "${KORVANE_LICENCE_TERMS}" KORVANE_LICENCE_TERMS)
string(REPLACE "\n\n" "\n.\n" KORVANE_LICENCE_TERMS "${KORVANE_LICENCE_TERMS}")
string(REPLACE "\n" "\n " KORVANE_LICENCE_TERMS "${KORVANE_LICENCE_TERMS}")
configure_file(cmake/copyright.in doc/copyright @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/doc/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Debian wants its manual pages and changelogs compressed, with no name or
# time stamp in the gzip header. Without gzip, they go in as they are.
configure_file(cmake/changelog.Debian.in doc/changelog.Debian @ONLY)
find_program(KORVANE_GZIP gzip)
if(KORVANE_GZIP)
  foreach(file man/korvane.1 man/korvane-site.1 doc/changelog.Debian)
    set(file ${PROJECT_BINARY_DIR}/${file})
    add_custom_command(OUTPUT ${file}.gz
      COMMAND ${CMAKE_COMMAND} -DGZIP=${KORVANE_GZIP} -DIN=${file} -DOUT=${file}.gz
              -P ${PROJECT_SOURCE_DIR}/cmake/gzip.cmake
      DEPENDS ${file} ${PROJECT_SOURCE_DIR}/cmake/gzip.cmake
      VERBATIM)
  endforeach()
  add_custom_target(korvane_docs ALL
    DEPENDS ${PROJECT_BINARY_DIR}/man/korvane.1.gz ${PROJECT_BINARY_DIR}/man/korvane-site.1.gz
            ${PROJECT_BINARY_DIR}/doc/changelog.Debian.gz)
  install(FILES ${PROJECT_BINARY_DIR}/man/korvane.1.gz ${PROJECT_BINARY_DIR}/man/korvane-site.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  set(korvane_changelog ${PROJECT_BINARY_DIR}/doc/changelog.Debian.gz)
else()
  install(FILES ${PROJECT_BINARY_DIR}/man/korvane.1 ${PROJECT_BINARY_DIR}/man/korvane-site.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  set(korvane_changelog ${PROJECT_BINARY_DIR}/doc/changelog.Debian)
endif()

# Only into the package: Debian's changelog and lintian's overrides mean
# nothing in ~/.local. cpack sets KORVANE_DEBIAN_PACKAGE when it installs.
install(CODE "if(KORVANE_DEBIAN_PACKAGE)
  file(INSTALL \"${korvane_changelog}\"
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}\")
  file(INSTALL \"${PROJECT_SOURCE_DIR}/cmake/lintian-overrides\"
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/lintian/overrides\"
       RENAME korvane)
endif()")

set(CPACK_PACKAGE_NAME korvane)
set(CPACK_PACKAGE_VENDOR "The korvane developers")
set(CPACK_PACKAGE_CONTACT "${KORVANE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "turn an IRC chat log into an HTML page")
set(CPACK_PACKAGE_DESCRIPTION
    "korvane reads the log of an IRC chat and writes one HTML page that shows it
in a browser. The chat client's in-line formatting codes become HTML: bold,
underline and red switch their style on and off, the bell is marked in the
text, TABs, < and > are made visible, and every line of the log ends with a
line break. The page is written with CR LF line ends.

With --codes=mirc it reads the codes of today's IRC clients instead:
colours, italics, reverse and reset among them. With --charset the page
declares its character set; --charset=utf-8 also makes a log that mixes
UTF-8 and Latin-1 lines into valid UTF-8.

korvane-site turns a folder of logs into a site: a page for each log,
linked to the days before and after it in its channel, a calendar of each
channel's days and an index of the channels. It converts on every
processor, and a second run converts only what changed.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KORVANE_DEBIAN_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_CUSTOM_INSTALL_VARIABLES KORVANE_DEBIAN_PACKAGE=ON)
set(CPACK_STRIP_FILES ON)
find_program(KORVANE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KORVANE_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  # What a build on Debian 12 needs of the C library.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34)")
endif()
include(CPack)
