# Shared part of the Debian 12 cross toolchains: the including file sets
# ROOKVALE_DEB_ARCH (Debian's name), ROOKVALE_TRIPLET, ROOKVALE_QEMU and
# CMAKE_SYSTEM_PROCESSOR. scripts/install-cross-deps.sh installs what this
# file looks for.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${ROOKVALE_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ROOKVALE_TRIPLET}-g++)
# Debian's multiarch layout: the target's libraries sit in /usr/lib/<triplet>
# beside the host's, so the root is / and the triplet picks the directory.
set(CMAKE_LIBRARY_ARCHITECTURE ${ROOKVALE_TRIPLET})
# yaml-cpp's -dev package cannot be installed for two architectures at once;
# the install script unpacks the target's copy here.
set(CMAKE_FIND_ROOT_PATH / /opt/rookvale-cross/${ROOKVALE_DEB_ARCH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config must read the target's .pc files only, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${ROOKVALE_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
# CTest runs the test programs through qemu. -L / takes the target's loader
# and libraries from the multiarch directories; -L /usr/<triplet> would pair
# the cross toolchain's loader with the system's libc and hang.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${ROOKVALE_QEMU}-static -L /)
