# Installs the program as one private folder, lib/marivelt, holding the executable, its six
# libraries and the run-time files it looks for beside the executable (resources/ with the
# fonts, ui/themes/), plus bin/marivelt, a link to it, and the desktop entry with its icon.
# The executable and the libraries find each other through a run path relative to their
# own folder ($ORIGIN), so the installed tree works wherever it is put and never reaches
# back into the build folder.
set(MARIVELT_INSTALL_DIR lib/marivelt)
set(_layers marivelt_base marivelt_terminal marivelt_protocols marivelt_core marivelt_ui marivelt_app)
set_target_properties(marivelt ${_layers} PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS marivelt RUNTIME DESTINATION ${MARIVELT_INSTALL_DIR})
install(TARGETS ${_layers} LIBRARY DESTINATION ${MARIVELT_INSTALL_DIR} NAMELINK_SKIP)
install(DIRECTORY ${MARIVELT_RUNTIME_DIR}/resources ${MARIVELT_RUNTIME_DIR}/ui DESTINATION ${MARIVELT_INSTALL_DIR})
install(CODE [[
  set(_bin "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin")
  file(MAKE_DIRECTORY "${_bin}")
  file(REMOVE "${_bin}/marivelt")
  file(CREATE_LINK ../lib/marivelt/marivelt "${_bin}/marivelt" SYMBOLIC)
  message(STATUS "Installing: ${_bin}/marivelt -> ../lib/marivelt/marivelt")
]])
install(FILES ${PROJECT_SOURCE_DIR}/packaging/marivelt.desktop DESTINATION share/applications)
install(FILES ${PROJECT_SOURCE_DIR}/resources/images/app_icon.png
        DESTINATION share/icons/hicolor/256x256/apps RENAME marivelt.png)

# The Debian package, the kind the program's own updater installs: `cpack -G DEB` in the
# build folder. Its dependencies are read off the installed binaries by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME marivelt)
set(CPACK_PACKAGE_VENDOR Marivelt)
set(CPACK_PACKAGE_CONTACT "Marivelt developers <developers@marivelt.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop client for administering remote machines")
set(CPACK_PACKAGE_DESCRIPTION
    "An encrypted vault of hosts, identities, keys and snippets, with SSH terminals in tabs and splits, SFTP, RDP and VNC sessions, tunnels and cloud sync.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/src)
# Loaded at run time, so dpkg-shlibdeps cannot see them: the fallback font for arrows and
# shapes; RDP sessions run FreeRDP's client.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "freerdp2-x11")
include(CPack)
