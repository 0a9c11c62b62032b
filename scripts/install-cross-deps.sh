#!/usr/bin/env bash
# Installs what a cross build of rookvale for a Raspberry Pi needs on a
# Debian 12 amd64 host, and what running its tests under emulation needs:
#
#   scripts/install-cross-deps.sh arm64|armhf
#
# - the foreign dpkg architecture, the cross compilers and the target's
#   libraries (the :<arch> -dev packages live beside the host's ones);
# - yaml-cpp's headers and library, unpacked under
#   /opt/rookvale-cross/<arch>: libyaml-cpp-dev has no Multi-Arch field, so
#   its :<arch> package would replace the host's. The toolchain file adds
#   that directory to its search roots;
# - qemu-user-static, registered with binfmt_misc so that the tests can
#   start the target's binaries as child processes. The registration is a
#   host setting and stays after the tests (like the added architecture).
#
# Safe to run again: what is already there is left as it is.
set -euo pipefail

arch=${1:-}
case "$arch" in
  arm64) triplet=aarch64-linux-gnu qemu=aarch64 ;;
  armhf) triplet=arm-linux-gnueabihf qemu=arm ;;
  *)
    echo "usage: $0 arm64|armhf" >&2
    exit 2
    ;;
esac

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q '^install ok installed$'
}

updated=""
apt_install() {
  local missing=()
  for p in "$@"; do installed "$p" || missing+=("$p"); done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ -z "$updated" ]; then
    $sudo apt-get update -qq
    updated=1
  fi
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
  $sudo dpkg --add-architecture "$arch"
  $sudo apt-get update -qq
  updated=1
fi

# The host's own build tools (cmake, pkg-config, header-only nlohmann-json)
# and lintian for the package check.
bash "$(dirname "$0")/install-deps.sh"
apt_install crossbuild-essential-"$arch" qemu-user-static binfmt-support lintian \
  libcurl4-openssl-dev:"$arch" libfmt-dev:"$arch" libsystemd-dev:"$arch" \
  libssl-dev:"$arch" libgtest-dev:"$arch" libgmock-dev:"$arch" \
  libcpp-httplib-dev:"$arch" libyaml-cpp0.7:"$arch"

# yaml-cpp for the target, beside the host's: the -dev package and its
# runtime library (the -dev package's libyaml-cpp.so points at it), at the
# version the host's archive has. The runtime library is also installed for
# real above, for the loader under emulation and for dpkg-shlibdeps.
root=/opt/rookvale-cross/$arch
version=$(dpkg-query -W -f='${Version}' libyaml-cpp0.7:"$arch")
stamp=$root/.yaml-cpp-$version
if [ ! -e "$stamp" ]; then
  tmp=$(mktemp -d)
  chmod 777 "$tmp" # apt-get download writes as _apt
  trap 'rm -rf "$tmp"' EXIT
  (cd "$tmp" && apt-get download -qq libyaml-cpp-dev:"$arch"="$version" libyaml-cpp0.7:"$arch"="$version")
  $sudo rm -rf "$root"
  $sudo mkdir -p "$root"
  for deb in "$tmp"/*.deb; do $sudo dpkg -x "$deb" "$root"; done
  $sudo touch "$stamp"
fi

# binfmt_misc lets the kernel hand the target's executables to qemu, so that
# tests that start the agent as a child process work. Containers often come
# without the file system mounted; binfmt-support's service is not running
# there either, so the entry is written straight into the kernel.
binfmt=/proc/sys/fs/binfmt_misc
if [ ! -e "$binfmt/register" ]; then
  $sudo mount -t binfmt_misc binfmt_misc "$binfmt"
fi
if [ ! -e "$binfmt/qemu-$qemu" ]; then
  conf=/usr/lib/binfmt.d/qemu-$qemu.conf
  # The F flag opens the interpreter now, so it works inside other mount
  # namespaces and chroots too.
  $sudo sh -c "cat '$conf' > '$binfmt/register'"
fi
grep -qx enabled "$binfmt/qemu-$qemu" || {
  echo "binfmt_misc: qemu-$qemu is registered but disabled" >&2
  exit 1
}
echo "cross build for $arch ($triplet) ready; binfmt_misc runs its programs with qemu-$qemu"
