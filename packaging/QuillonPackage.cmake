# Installed layout and the Debian package (cpack -G DEB, see scripts/package.sh).
set(_pkg ${CMAKE_CURRENT_LIST_DIR})
set(_gen ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${_gen})
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${_pkg}/quillon.1 ${_pkg}/quillon-headless.1 ${_pkg}/changelog)
# Compressed without names or times in the header, so the package is reproducible.
foreach(pair "quillon.1;quillon.1.gz" "quillon-headless.1;quillon-headless.1.gz"
             "changelog;changelog.gz")
  list(GET pair 0 _in)
  list(GET pair 1 _out)
  execute_process(COMMAND gzip -9nc ${_pkg}/${_in} OUTPUT_FILE ${_gen}/${_out}
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# Two packages from one build: quillon-headless (the logger and its services,
# Qt Core, Network and SerialPort only) and quillon (the window), which
# depends on the first.
install(TARGETS quillon-headless RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT headless)
install(FILES ${_gen}/quillon-headless.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT headless)
install(FILES ${CMAKE_SOURCE_DIR}/debian/copyright ${_gen}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quillon-headless COMPONENT headless)
install(FILES ${_pkg}/quillon-headless/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME quillon-headless
        COMPONENT headless)
install(FILES ${_pkg}/example.ini DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/quillon
        COMPONENT headless)
# Debian 12 keeps units under /lib.
set(QUILLON_SYSTEMD_UNIT_DIR /lib/systemd/system CACHE PATH "Where the service units go")
install(FILES ${_pkg}/quillon-headless@.service ${_pkg}/quillon-headless-net@.service
        DESTINATION ${QUILLON_SYSTEMD_UNIT_DIR} COMPONENT headless)

install(TARGETS quillon RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT window)
install(FILES ${_pkg}/org.quillon.quillon.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        COMPONENT window)
install(FILES ${_pkg}/org.quillon.quillon.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
        COMPONENT window)
install(FILES ${_pkg}/quillon.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        COMPONENT window)
install(FILES ${_gen}/quillon.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT window)
install(FILES ${CMAKE_SOURCE_DIR}/debian/copyright ${_gen}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quillon COMPONENT window)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillon)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quillon developers <quillon@example.org>")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL headless window)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})

set(CPACK_DEBIAN_HEADLESS_PACKAGE_NAME quillon-headless)
set(CPACK_DEBIAN_HEADLESS_PACKAGE_SECTION comm)
# The first line is the summary; CPack indents the rest itself.
set(CPACK_DEBIAN_HEADLESS_DESCRIPTION "serial port logger without a window
Quillon's logger reads what a serial device sends, cuts it into lines
stamped with the time of day and writes them, and the raw bytes, into
hourly files. It needs no display and no graphics libraries.

It runs from the command line (quillon-headless) or as a systemd service
per device (quillon-headless@ttyUSB0.service) that starts when the device
appears, with its settings in /etc/quillon/.")
set(CPACK_DEBIAN_HEADLESS_PACKAGE_CONTROL_EXTRA
    "${_pkg}/quillon-headless/conffiles;${_pkg}/quillon-headless/postinst;${_pkg}/quillon-headless/prerm;${_pkg}/quillon-headless/postrm")

set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME quillon)
set(CPACK_DEBIAN_WINDOW_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "quillon-headless (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_WINDOW_DESCRIPTION "monitor and terminal for serial ports
Quillon shows what serial devices send, cut into lines and stamped with the
time of day, logs the lines and the raw bytes into hourly files, filters
and collects lines, and relays traffic between two ports.

This package holds the window; the logger without a window is in
quillon-headless.")
include(CPack)
