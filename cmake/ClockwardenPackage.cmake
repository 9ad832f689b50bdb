# The Debian package of the program, built by CPack from what `cmake --install` installs:
#   cpack --config <build dir>/CPackConfig.cmake
# writes <build dir>/package/tembrix-clockwarden_<version>_amd64.deb (scripts/package does it for
# the release build and checks the result).

set(CLOCKWARDEN_PACKAGE_MAINTAINER "Tembrix <clockwarden@tembrix.com>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tembrix-clockwarden)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Tembrix)
set(CPACK_PACKAGE_CONTACT ${CLOCKWARDEN_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Time tracker for Tembrix")
# The summary is the first line of the Description field; CPack indents the long description below
# it and turns its empty lines into " ." lines.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Tembrix Clockwarden records working time for employees of companies that use
the Tembrix HR service. It lives in the system tray: its window signs in,
starts and stops work sessions on a task, and shows today's and this week's
time.

While a session runs it counts keyboard and mouse activity per ten-minute
segment, asks what to do after an idle spell, takes screenshots of every
screen as often as the company has set, and sends everything through a queue
that keeps working while offline. It runs on X11 and Wayland desktops.")

# The program's page, also the software centres' homepage (packaging/), where the screenshots are.
set(CLOCKWARDEN_HOMEPAGE https://tembrix.com/clockwarden)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${CLOCKWARDEN_HOMEPAGE})

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# xz on every core.
set(CPACK_THREADS 0)
# Library packages come from dpkg-shlibdeps; these are what the program loads at run time, which no
# link names: Qt's Wayland platform plugin and Qt Sql's SQLite driver. Without a secret service the
# token falls back to a file, so the keyring is only recommended.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-wayland, libqt6sql6-sqlite")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# One package of the program's files (the install rules without a component) and the Debian
# package's own ones, the component "debian", which a plain `cmake --install` leaves out.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Unspecified debian)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
# The debug information goes into tembrix-clockwarden-dbgsym_<version>_amd64.ddeb beside the
# package, as /usr/lib/debug/.build-id/<id>.debug, which the stripped program names by its build
# ID and its debug link: a crash report from a deployed machine can be symbolised. CPack strips
# the program while it splits, so it must not strip it first.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_STRIP_FILES OFF)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/ClockwardenDebugPackage.cmake)
# Only the install rules decide what goes in: no source package.
set(CPACK_SOURCE_GENERATOR "")

include(CPack)
