# A Debian package from the install rules: `cpack -G DEB` in the build folder
# (or `cmake --build BUILD --target package`).  Dependencies come from the
# shared libraries the installed programs link (dpkg-shlibdeps), plus the
# programs Corvane starts.  The package installs under /usr.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "corvane")
set(CPACK_PACKAGE_VENDOR "Corvane developers")
set(CPACK_PACKAGE_CONTACT "Corvane developers <maintainers@corvane.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "archive manager for zip, rar, cab, tar, 7z and more")
set(CPACK_PACKAGE_DESCRIPTION "Corvane opens zip, jar, self-extracting zip, cab, rar, ace, tar,
gzip, .Z, arj, lzh and ha archives in one window, browses their
folders, extracts, tests, creates and changes archives, and turns zip
archives into self-extracting programs.  The same work is offered as
batch commands in a terminal.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The private libraries in /usr/lib/corvane satisfy each other.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${CMAKE_BINARY_DIR}/bin")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "arj, lhasa, unar")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_VERSION "${PROJECT_VERSION}")
include(CPack)
