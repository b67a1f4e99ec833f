# The Debian package of make deb: volken_<version>_<arch>.deb, made by
# CPack's DEB generator from the install rules of packaging/CMakeLists.txt,
# with the prefix /usr. A native package: the version is the program's own,
# without a Debian revision.
set(VOLKEN_MAINTAINER "The volken developers <volken@example.org>"
    CACHE STRING "Maintainer of the Debian package: name <address>")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME volken)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VOLKEN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VOLKEN_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "maintains the file areas of a Remote Access BBS")
set(CPACK_PACKAGE_DESCRIPTION
    "volken reads the file-area and file-group configuration and the file base of\n"
    "a Remote Access bulletin board system and rewrites the file base with\n"
    "cleaned, word-wrapped descriptions and header text, exports a FILES.BBS for\n"
    "every area, writes file lists, statistics and top-ten reports, and keeps a\n"
    "database of files, areas and groups for other programs.\n"
    "\n"
    "It runs from the shell or from cron while the BBS nodes (often under a DOS\n"
    "emulator on the same host) stay online: it waits for the files and records\n"
    "they hold, and a failed or interrupted run leaves the file base as it was.\n"
    "\n"
    "The package holds volken, volken-show, volken-db and volken-mklogo, and in\n"
    "/usr/share/doc/volken/examples a commented configuration, templates, a\n"
    "LOGO, and a systemd service and timer beside a cron line.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
# Depends: from the libraries the programs use (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# The files under /usr; the units and the cron line are written for that
# prefix (DESTDIR, not a prefix inside the staging directory).
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)
# The programs stripped (packaging/strip.cmake), once they are staged.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/strip.cmake)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
