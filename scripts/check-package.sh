#!/usr/bin/env bash
# Packs a build directory (default: build) into the .deb and runs lintian on
# it: an error or a warning fails. Informational tags are shown only.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

if ! command -v lintian >/dev/null; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends lintian >/dev/null
fi

(cd "$build" && cpack -G DEB > cpack.log 2>&1) || { cat "$build/cpack.log" >&2; exit 1; }
deb=$(ls -t "$build"/rookvale_*.deb | head -n 1)
echo "lintian $deb:"
status=0
out=$(lintian -I --fail-on error,warning "$deb" 2>&1) || status=$?
echo "$out" | grep -v 'root privileges' || true
if [ "$status" -ne 0 ]; then
  echo "lintian: errors or warnings (exit $status)" >&2
  exit 1
fi
echo "lintian: no errors, no warnings"
