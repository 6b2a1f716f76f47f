# Installed layout. The Debian packages (debian/, built by scripts/package.sh)
# take these files from `cmake --install` and add the manual pages, the
# example settings, bash completion and the documents themselves.
set(_pkg ${CMAKE_CURRENT_LIST_DIR})

# Two packages from one build: quillon-headless (the logger and its services,
# Qt Core, Network and SerialPort only) and quillon (the window), which
# depends on the first.
install(TARGETS quillon-headless RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT headless)
# Debian 12 keeps units under /lib.
set(QUILLON_SYSTEMD_UNIT_DIR /lib/systemd/system CACHE PATH "Where the service units go")
install(FILES ${_pkg}/quillon-headless@.service ${_pkg}/quillon-headless-net@.service
        DESTINATION ${QUILLON_SYSTEMD_UNIT_DIR} COMPONENT headless)

# Keeps ModemManager off the ports a service logs.
install(FILES ${_pkg}/60-quillon-headless.rules DESTINATION /lib/udev/rules.d COMPONENT headless)

install(TARGETS quillon RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT window)
install(FILES ${_pkg}/org.quillon.quillon.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        COMPONENT window)
install(FILES ${_pkg}/org.quillon.quillon.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
        COMPONENT window)
install(FILES ${_pkg}/quillon.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        COMPONENT window)
