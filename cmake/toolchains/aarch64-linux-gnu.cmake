# 64-bit ARM (Raspberry Pi OS 64-bit, Debian arm64):
#   cmake -S . -B build-arm64 --toolchain cmake/toolchains/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ROOKVALE_DEB_ARCH arm64)
set(ROOKVALE_TRIPLET aarch64-linux-gnu)
set(ROOKVALE_QEMU aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
