# 32-bit ARM with hardware floating point (Raspberry Pi OS 32-bit, Debian
# armhf):
#   cmake -S . -B build-armhf --toolchain cmake/toolchains/arm-linux-gnueabihf.cmake
set(CMAKE_SYSTEM_PROCESSOR arm)
set(ROOKVALE_DEB_ARCH armhf)
set(ROOKVALE_TRIPLET arm-linux-gnueabihf)
set(ROOKVALE_QEMU arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
