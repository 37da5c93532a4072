# The Debian package of the whole system, made from a build folder with: cpack -G DEB
# scripts/package configures that build as Debian's tools would (prefix /usr, so the multiarch
# library folder; dpkg-buildflags; no tests), and checks the package with lintian.
# Its dependencies come from the shared libraries it links (dpkg-shlibdeps), plus the Qt plug-ins
# and the session bus that no library names.
set(LULL_PACKAGE_MAINTAINER "lullkeeper developers <maintainers@lullkeeper.org>"
    CACHE STRING "The Maintainer field of the Debian package (and its changelog's signature)")
set(LULL_PACKAGE_HOMEPAGE "" CACHE STRING "The Homepage field of the Debian package; none when empty")
set(LULL_PACKAGE_REVISION 1 CACHE STRING "The Debian revision of the package's version")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lullkeeper)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${LULL_PACKAGE_REVISION})
set(CPACK_PACKAGE_VENDOR "lullkeeper")
set(CPACK_PACKAGE_CONTACT "${LULL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LULL_PACKAGE_MAINTAINER}")
if(LULL_PACKAGE_HOMEPAGE)
    set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${LULL_PACKAGE_HOMEPAGE}")
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "snooze for Missivo mail, with the Dovra storage service")
# Debian's extended description: lines of at most 80 columns.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Puts a mail aside until a chosen time; at that time it comes back unread,\n"
       "with a desktop notification that offers to show it in the mail client.\n"
       "Holds the snooze agent lullkeeper, its configuration page, the accessibility\n"
       "settings module, the storage service dovra-server with dovractl, the mail\n"
       "client missivo and the plug-in hosts vcmshell and dovra-agentconfig.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-sqlite, default-dbus-session-bus | dbus-session-bus")
# Every notification server provides notification-daemon; a speech engine reads messages aloud
# (without one the mail window says so).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "notification-daemon, qt6-speech-speechd-plugin | qt6-speech-flite-plugin")
# conffiles: the autostart entry is the administrator's to edit (Hidden=true turns it off).
# postinst/postrm: the user unit's start with the graphical session, kept as Debian's helpers keep
# it (deb-systemd-helper), so that an administrator's disable survives upgrades.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/postinst
                                       ${CMAKE_CURRENT_LIST_DIR}/debian/postrm
                                       ${CMAKE_CURRENT_LIST_DIR}/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)

# What Debian ships in /usr/share/doc/PACKAGE: the machine-readable copyright file and the
# package's changelog, compressed as lintian wants it (gzip -9, no name or time stamp).
set(LULL_DOC_OUTPUT_DIR ${LULL_DATA_OUTPUT_DIR}/doc/lullkeeper)
set(LULL_PACKAGE_VERSION ${PROJECT_VERSION}-${LULL_PACKAGE_REVISION})
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog.Debian @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${LULL_DOC_OUTPUT_DIR}/copyright COPYONLY)
add_custom_command(OUTPUT ${LULL_DOC_OUTPUT_DIR}/changelog.Debian.gz
                   COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/debian/changelog.Debian > ${LULL_DOC_OUTPUT_DIR}/changelog.Debian.gz
                   DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.Debian
                   COMMENT "Compressing the package's changelog")
add_custom_target(lull_package_doc ALL DEPENDS ${LULL_DOC_OUTPUT_DIR}/changelog.Debian.gz)
install(FILES ${LULL_DOC_OUTPUT_DIR}/copyright ${LULL_DOC_OUTPUT_DIR}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/lullkeeper)
# What lintian is told to expect, each with its reason.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME lullkeeper)
