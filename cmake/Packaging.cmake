# `cmake --install` puts the binary and the systemd unit in place; CPack makes
# a Debian package holding both.
include(GNUInstallDirs)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/rookvale.service
        DESTINATION lib/systemd/system)

set(CPACK_PACKAGE_NAME rookvale)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "rookvale maintainers <maintainers@rookvale.dev>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Monitoring agent for home lab Linux hosts")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
include(CPack)
