#!/usr/bin/env bash
# Checks the systemd unit as installed from a build directory (default:
# build): `systemd-analyze verify` must find nothing to say about it, and its
# offline security rating must stay at 3.5 or lower. Needs no running
# systemd, so it works in containers and CI.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
max_exposure=35  # tenths: systemd-analyze's --threshold scale is 0..100

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

# The unit, the binary it starts and the manual page it names, where a
# package would put them; the host's own units supply the targets it orders
# itself against.
DESTDIR="$root" cmake --install "$build" --prefix /usr >/dev/null
cp -an /usr/lib/systemd/system/. "$root/usr/lib/systemd/system/"
# ExecReload='s kill (procps), which verify wants to find executable too.
install -D -m 0755 /bin/kill "$root/bin/kill"
mkdir -p "$root/etc/systemd/system"

# verify reports problems on stderr but still exits 0 for most of them
# ("ignoring" an unknown setting), so any output is a failure.
out=$(systemd-analyze verify --man=no --root="$root" rookvale.service 2>&1) || true
if [ -n "$out" ]; then
  echo "systemd-analyze verify rookvale.service:" >&2
  echo "$out" >&2
  exit 1
fi
if [ ! -f "$root/usr/share/man/man8/rookvale.8.gz" ]; then
  echo "rookvale.service: Documentation=man:rookvale(8) is not installed" >&2
  exit 1
fi
echo "systemd-analyze verify rookvale.service: ok"

if ! rating=$(systemd-analyze security --offline=true --threshold=$max_exposure \
                packaging/rookvale.service 2>&1); then
  echo "$rating" >&2
  echo "rookvale.service: exposure above 3.5" >&2
  exit 1
fi
echo "$rating" | tail -n 1
