# Installed like any Linux tool: the program in bin, its manual page in
# share/man/man1, and a Debian package from `cpack -G DEB` in the build folder.
include(GNUInstallDirs)
install(TARGETS korvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES man/korvane.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(KORVANE_MAINTAINER "The korvane developers <korvane@example.org>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME korvane)
set(CPACK_PACKAGE_VENDOR "The korvane developers")
set(CPACK_PACKAGE_CONTACT "${KORVANE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "turn an IRC chat log into an HTML page")
set(CPACK_PACKAGE_DESCRIPTION
    "korvane reads the log of an IRC chat and writes one HTML page that shows it
in a browser. The chat client's in-line formatting codes become HTML: bold,
underline and red switch their style on and off, the bell is marked in the
text, TABs, < and > are made visible, and every line of the log ends with a
line break. The page is written with CR LF line ends.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
find_program(KORVANE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KORVANE_STATIC)
  # A static program depends on no package.
elseif(KORVANE_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  # What a build with Debian 12's compiler needs.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 11)")
endif()
include(CPack)
