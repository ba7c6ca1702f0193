# SPDX-License-Identifier: BSD-2-Clause
# What `cmake --install` puts where, and the Debian package made from it
# (`cpack -G DEB` in a build configured with -DVELMORA_PACKAGE=ON).

# The programs.
install(TARGETS velmora velhop velnode vellisten velwatch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The demo node, as vellisten's default template and a starting point for a
# sysop's own node. USE_SOURCE_PERMISSIONS keeps the demo door executable.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/demo/ DESTINATION ${CMAKE_INSTALL_DATADIR}/velmora/demo
        USE_SOURCE_PERMISSIONS)

# Documents whose examples name installed paths: written at install time for
# the prefix installed to (cmake/install_text.cmake); man pages gzipped.
find_program(VELMORA_GZIP gzip)
function(velmora_install_text source name dest roff)
  set(gzip "")
  if(roff)
    set(gzip "${VELMORA_GZIP}")
  endif()
  install(CODE "
    set(text_source \"${source}\")
    set(text_name \"${name}\")
    set(text_dest \"${dest}\")
    set(text_work \"${CMAKE_BINARY_DIR}/install-text\")
    set(text_roff \"${roff}\")
    set(text_gzip \"${gzip}\")
    set(bindir \"${CMAKE_INSTALL_BINDIR}\")
    set(datadir \"${CMAKE_INSTALL_DATADIR}\")
    set(docdir \"${CMAKE_INSTALL_DOCDIR}\")
    include(\"${CMAKE_SOURCE_DIR}/cmake/install_text.cmake\")")
endfunction()

# The door server as a service (systemd units; see vellisten(1)), naming
# the program where it is installed.
configure_file(${CMAKE_SOURCE_DIR}/tools/listener/systemd/vellisten.service.in
               ${CMAKE_BINARY_DIR}/generated/vellisten.service @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/generated/vellisten.service
              ${CMAKE_SOURCE_DIR}/tools/listener/systemd/vellisten.socket
        DESTINATION lib/systemd/system)

# The man pages.
foreach(page velmora.1 velhop.1 velnode.1 vellisten.1 velwatch.1 velmora.5)
  string(REGEX REPLACE ".*\\." "" section ${page})
  velmora_install_text(${CMAKE_SOURCE_DIR}/docs/man/${page} ${page}
                       ${CMAKE_INSTALL_MANDIR}/man${section} ON)
endforeach()

# The users' documents (the developers' ones, on fuzzing and performance,
# stay in the checkout).
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/SYSOP.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
velmora_install_text(${CMAKE_SOURCE_DIR}/docs/QUICKSTART QUICKSTART ${CMAKE_INSTALL_DOCDIR} OFF)

set(VELMORA_MAINTAINER "The Velmora developers <velmora@example.org>"
    CACHE STRING "the package's Maintainer field and change log signature")

# The licence: the package carries it as Debian's copyright file, with the
# package's change log; a plain install as LICENSE.
if(VELMORA_PACKAGE)
  install(FILES ${CMAKE_SOURCE_DIR}/cmake/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
  configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/changelog.in
                 ${CMAKE_BINARY_DIR}/debian/changelog @ONLY)
  execute_process(COMMAND ${VELMORA_GZIP} -9nf ${CMAKE_BINARY_DIR}/debian/changelog)
  install(FILES ${CMAKE_BINARY_DIR}/debian/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# The Debian package.
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VENDOR "Velmora")
set(CPACK_PACKAGE_CONTACT "${VELMORA_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "BBS menu door, with its jump utility, node runner and listener")
# Debian's long description (after the summary): lines of at most 80
# characters.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "velmora shows a BBS sysop's menus to a caller in plain text, ANSI or
RIPscript and hands the caller on to other doors. velhop jumps a caller
from Tribbs menus into the door, velnode runs a node's batch logic,
velwatch attaches to a node's local console, and vellisten runs the door
for callers over telnet, RLogin and the web.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY velmora)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS telnet)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# The shared libraries the programs need, as the system's own tool reads
# them; without that tool, the C and C++ run-time packages every build needs.
find_program(VELMORA_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VELMORA_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()
# A package of a build made for a plain install would carry the static C++
# run-time and no copyright file: cpack refuses it.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/velmora-cpack.cmake)
if(VELMORA_PACKAGE)
  file(WRITE ${CPACK_PROJECT_CONFIG_FILE} "")
else()
  file(WRITE ${CPACK_PROJECT_CONFIG_FILE}
       "message(FATAL_ERROR \"the package is made from a build configured with -DVELMORA_PACKAGE=ON\")\n")
endif()
include(CPack)

# The terminal page for callers in a web browser (vellisten --ws): built into
# the build tree by the `web` target (npm, and Debian's fonts-dejavu-core for
# the font); a build without it installs no page.
add_custom_target(web COMMAND ${CMAKE_SOURCE_DIR}/web/build.sh ${CMAKE_BINARY_DIR}/web VERBATIM)
install(DIRECTORY ${CMAKE_BINARY_DIR}/web/ DESTINATION ${CMAKE_INSTALL_DATADIR}/velmora/web
        OPTIONAL)
