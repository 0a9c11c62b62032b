# `cmake --install` puts the binary, the systemd unit, the manual page and the
# documentation in place; CPack packs the same files into a Debian package
# with the maintainer scripts of packaging/debian.
include(GNUInstallDirs)

set(ROOKVALE_PKG_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(ROOKVALE_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/rookvale)

# The package version comes from project(); the changelog's newest entry must
# name the same one, or the package would describe another release.
file(STRINGS ${ROOKVALE_PKG_DIR}/debian/changelog rookvale_changelog_head LIMIT_COUNT 1)
if(NOT rookvale_changelog_head MATCHES "^rookvale \\(([^)]+)\\)")
  message(FATAL_ERROR "packaging/debian/changelog: first line is not an entry header")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/debian/changelog names ${CMAKE_MATCH_1}, "
                      "the project is ${PROJECT_VERSION}: add an entry")
endif()

# Debian wants the changelog and manual pages compressed with gzip -9 and no
# time stamp in the header (-n), so that the package is reproducible.
find_program(ROOKVALE_GZIP gzip REQUIRED)
function(rookvale_gzip src dst)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${src})
  execute_process(COMMAND ${ROOKVALE_GZIP} -9nc ${src}
                  OUTPUT_FILE ${dst} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${src}: ${rc}")
  endif()
endfunction()
set(rookvale_gz ${PROJECT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${rookvale_gz})
rookvale_gzip(${ROOKVALE_PKG_DIR}/debian/changelog ${rookvale_gz}/changelog.gz)
rookvale_gzip(${ROOKVALE_PKG_DIR}/rookvale.8 ${rookvale_gz}/rookvale.8.gz)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The unit names /usr/bin/rookvale: install with --prefix /usr (the package
# does) for it to find the binary.
install(FILES ${ROOKVALE_PKG_DIR}/rookvale.service DESTINATION lib/systemd/system)
install(FILES ${rookvale_gz}/rookvale.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES ${PROJECT_SOURCE_DIR}/README.md
              ${ROOKVALE_PKG_DIR}/debian/copyright
              ${rookvale_gz}/changelog.gz
        DESTINATION ${ROOKVALE_DOC_DIR})
install(FILES ${ROOKVALE_PKG_DIR}/config.example.yaml
        DESTINATION ${ROOKVALE_DOC_DIR}/examples RENAME config.yaml)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rookvale)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "rookvale maintainers <maintainers@rookvale.dev>")
# Apache-2.0: the copyright file says so for Debian, LICENSE for everyone.
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "monitoring agent for home lab Linux hosts")
set(CPACK_PACKAGE_DESCRIPTION
    "rookvale runs on each host of a home lab as the systemd service rookvale.
At a fixed interval it posts one JSON snapshot of the host to a rookvale
server: CPU, memory, disks, network, temperatures, the busiest processes,
Docker containers, NVIDIA GPUs, SMART disk health, ZFS pools and HTTP or
TCP service checks. It can also ship journal and container log lines.
.
The service starts once the host is registered with
`rookvale -register`. Licensed under the Apache License 2.0.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The unit's ExecReload= runs procps' kill.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "procps")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# smartctl serves the SMART collector, which is on by default; the others only
# matter on hosts that have ZFS or Docker.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "smartmontools")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "zfsutils-linux, docker.io")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${ROOKVALE_PKG_DIR}/debian/postinst
    ${ROOKVALE_PKG_DIR}/debian/prerm
    ${ROOKVALE_PKG_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# CPack takes the architecture from dpkg, which names the host's; a cross
# toolchain file names its target's. dpkg-shlibdeps needs nothing more: it
# finds the target's libraries through the multiarch directories its libc6
# lists in /etc/ld.so.conf.d, and their packages in dpkg's database.
if(CMAKE_CROSSCOMPILING AND ROOKVALE_DEB_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${ROOKVALE_DEB_ARCH})
endif()
include(CPack)
