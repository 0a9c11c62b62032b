#!/bin/sh
# The container's entry point. Started as the service (no -register, -once,
# -check, -version or help among the arguments) before the host is
# registered, it waits for the configuration file instead of exiting, which
# under `restart: unless-stopped` would restart it every few seconds. It
# says so once; registering in another container (which writes the file
# through the shared /etc/rookvale) lets it start.
set -eu
agent=${ROOKVALE_AGENT:-/usr/bin/rookvale}
config=/etc/rookvale/config.yaml
service=yes
prev=
for arg in "$@"; do
  case "$prev" in -config|--config) config=$arg ;; esac
  case "$arg" in
    -config=*|--config=*) config=${arg#*=} ;;
    -register*|--register*|-once*|--once*|-check*|--check*|-version*|--version*|-h|--h|-help|--help)
      service=no ;;
  esac
  prev=$arg
done
if [ "$service" = yes ] && [ ! -e "$config" ]; then
  echo "rookvale: waiting for $config: register this host first" \
       "(docker compose run --rm -T rookvale -register -server URL -secret - <<< \"\$ADMIN_SECRET\")" >&2
  while [ ! -e "$config" ]; do sleep "${ROOKVALE_WAIT_SECONDS:-10}"; done
fi
exec "$agent" "$@"
