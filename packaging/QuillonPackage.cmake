# Installed layout and the Debian package (cpack -G DEB, see scripts/package.sh).
set(_pkg ${CMAKE_CURRENT_LIST_DIR})
set(_gen ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${_gen})
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${_pkg}/quillon.1 ${_pkg}/changelog)
# Compressed without names or times in the header, so the package is reproducible.
foreach(pair "quillon.1;quillon.1.gz" "changelog;changelog.gz")
  list(GET pair 0 _in)
  list(GET pair 1 _out)
  execute_process(COMMAND gzip -9nc ${_pkg}/${_in} OUTPUT_FILE ${_gen}/${_out}
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()

install(TARGETS quillon RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS quillon-headless RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/quillon)
install(FILES ${_pkg}/org.quillon.quillon.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_pkg}/org.quillon.quillon.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${_pkg}/quillon.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${_gen}/quillon.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_pkg}/copyright ${_gen}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quillon)
# Debian 12 keeps units under /lib.
set(QUILLON_SYSTEMD_UNIT_DIR /lib/systemd/system CACHE PATH "Where the service unit goes")
install(FILES ${_pkg}/quillon-headless@.service DESTINATION ${QUILLON_SYSTEMD_UNIT_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillon)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quillon developers <quillon@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "monitor, terminal and logger for serial ports")
# CPack puts the summary first and indents these lines itself.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Quillon shows what serial devices send, cut into lines and stamped with the
time of day, logs the lines and the raw bytes into hourly files, filters
and collects lines, and relays traffic between two ports.

The same logger runs without a window or display (quillon --headless), also
as a systemd service for one device (quillon-headless@ttyUSB0.service).")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
include(CPack)
