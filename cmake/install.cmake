# What `cmake --install` puts where, and the Debian package made from it
# (`cpack -G DEB` in the build directory).

install(TARGETS velmora velhop velnode vellisten RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The demo node, as vellisten's default template and a starting point for a
# sysop's own node. USE_SOURCE_PERMISSIONS keeps the demo door executable.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/demo/ DESTINATION ${CMAKE_INSTALL_DATADIR}/velmora/demo
        USE_SOURCE_PERMISSIONS)

install(FILES ${CMAKE_SOURCE_DIR}/docs/man/velmora.1 ${CMAKE_SOURCE_DIR}/docs/man/velhop.1
              ${CMAKE_SOURCE_DIR}/docs/man/velnode.1 ${CMAKE_SOURCE_DIR}/docs/man/vellisten.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/docs/man/velmora.5 DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)

# The door server as a service (systemd units; see vellisten(1)), naming
# the program where it is installed.
configure_file(${CMAKE_SOURCE_DIR}/tools/listener/systemd/vellisten.service.in
               ${CMAKE_BINARY_DIR}/generated/vellisten.service @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/generated/vellisten.service
              ${CMAKE_SOURCE_DIR}/tools/listener/systemd/vellisten.socket
        DESTINATION lib/systemd/system)

file(GLOB velmora_docs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.md)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${velmora_docs}
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/velmora)

set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VENDOR "Velmora")
set(CPACK_PACKAGE_CONTACT "Velmora developers <velmora@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "BBS menu door for Linux, with its jump utility, node runner and telnet listener")
set(CPACK_PACKAGE_DESCRIPTION
    "velmora shows a BBS sysop's menus to a caller in plain text, ANSI or RIPscript and hands the caller on to other doors; velhop jumps a caller from Tribbs menus into the door, velnode runs a node's batch logic, and vellisten lets anyone call the demo node with telnet.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY velmora)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS telnet)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The shared libraries the programs need, as the system's own tool reads
# them; without that tool, the C and C++ run-time packages every build needs.
find_program(VELMORA_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VELMORA_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()
include(CPack)

# The terminal page for callers in a web browser (vellisten --ws): built into
# the build tree by the `web` target (npm, and Debian's fonts-dejavu-core for
# the font); a build without it installs no page.
add_custom_target(web COMMAND ${CMAKE_SOURCE_DIR}/web/build.sh ${CMAKE_BINARY_DIR}/web VERBATIM)
install(DIRECTORY ${CMAKE_BINARY_DIR}/web/ DESTINATION ${CMAKE_INSTALL_DATADIR}/velmora/web
        OPTIONAL)
