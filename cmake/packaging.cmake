# The Debian package of the whole system, made from the build folder with: cpack -G DEB
# Its dependencies come from the shared libraries it links (dpkg-shlibdeps), plus the Qt plug-ins
# and the session bus that no library names.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lullkeeper)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "lullkeeper")
set(CPACK_PACKAGE_CONTACT "lullkeeper developers <lullkeeper@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Snooze for Missivo mail, with the Dovra storage service")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Puts a mail aside until a chosen time; at that time it comes back unread, with a desktop\n"
       "notification. Holds the snooze agent lullkeeper, its configuration page, the accessibility\n"
       "settings module, the storage service dovra-server with dovractl, the mail client missivo and\n"
       "the plug-in hosts vcmshell and dovra-agentconfig.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-sqlite, dbus-user-session | dbus-session-bus")
# A speech engine for reading messages aloud; without one the mail window says so.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "notification-daemon | notify-osd | dunst, qt6-speech-speechd-plugin | qt6-speech-flite-plugin")
# conffiles: the autostart entry is the administrator's to edit (Hidden=true turns it off).
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/postinst
                                       ${CMAKE_CURRENT_LIST_DIR}/debian/prerm
                                       ${CMAKE_CURRENT_LIST_DIR}/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
