#!/usr/bin/env bash
# Installs every Debian package needed to build rookvale and run its tests.
# Safe to run again: packages already present are not fetched a second time.
set -euo pipefail

packages=(
  build-essential cmake make pkg-config ca-certificates
  libcurl4-openssl-dev libyaml-cpp-dev nlohmann-json3-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev libssl-dev
  openssl procps systemd-journal-remote libsystemd-dev clang-format
  # a private Docker daemon and its image for the real-daemon tests and the soak
  python3 docker.io busybox-static
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
