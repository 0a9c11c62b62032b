#!/usr/bin/env bash
# Shows that the capabilities rookvale.service keeps are enough: runs the
# agent as root twice, once with every capability and once under setpriv
# with exactly the unit's bounding set (no inheritable capabilities, no new
# privileges), and diffs what the two report.
#   1. One -once snapshot each (system, Docker, GPU, SMART, ZFS).
#   2. The log lines each ships in a short run against a recording server on
#      loopback: journal entries that systemd-journal-remote writes into this
#      machine's journal directory while the agent runs, and the lines of a
#      container, when IMAGE names an image that has sh.
# Needs root. Usage:
#   sudo [IMAGE=debian:bookworm] scripts/compare-unit-caps.sh BINARY [DOCKER_SOCKET]
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "$1")
sock=${2:-/var/run/docker.sock}
image=${IMAGE:-}

caps=$(sed -n 's/^CapabilityBoundingSet=//p' packaging/rookvale.service)
bounding=-all
for c in $caps; do c=${c#CAP_}; bounding+=",+${c,,}"; done

work=$(mktemp -d)
journal_dir=/var/log/journal/$(cat /etc/machine-id)
made_journal_dir=
[ -d "$journal_dir" ] || { mkdir -p "$journal_dir"; made_journal_dir=1; }
recorder= container=
cleanup() {
  [ -n "$recorder" ] && kill "$recorder" 2>/dev/null
  [ -n "$container" ] && docker -H "unix://$sock" rm -f "$container" >/dev/null 2>&1
  rm -f "$journal_dir"/rookvale-check-*.journal
  [ -n "$made_journal_dir" ] && rmdir "$journal_dir"
  rm -rf "$work"
}
trap cleanup EXIT

full() { "$@"; }
bounded() { setpriv --bounding-set="$bounding" --inh-caps=-all --no-new-privs "$@"; }

echo "unit keeps: $caps"
for mode in full bounded; do
  printf '%-8s ' "$mode:"; $mode grep CapEff /proc/self/status
done

# The parts of a snapshot that do not move between two runs a second apart:
# every key, every text, the Docker counts; other numbers become "#".
normalize_snapshot() {
  python3 - "$1" <<'EOF'
import json, re, sys
def walk(v, path):
    if isinstance(v, dict):
        return {k: walk(x, path + [k]) for k, x in v.items()}
    if isinstance(v, list):
        if path[-1:] == ["processes"]:
            return "%d processes" % len(v)
        return [walk(x, path) for x in v]
    docker = "docker" in path[:2]
    if docker and path[-1] == "status":  # "Up 41 seconds"
        return re.sub(r"\d+", "N", v)
    if isinstance(v, bool) or v is None or isinstance(v, str):
        return v
    if docker and path[-1] in ("running", "stopped", "total", "restart_count"):
        return v
    return "#"
doc = json.load(open(sys.argv[1]))
doc.pop("timestamp", None)
print(json.dumps(walk(doc, []), indent=1, sort_keys=True))
EOF
}

cat > "$work/once.yaml" <<EOF
docker:
  enabled: true
  socket: $sock
EOF
for mode in full bounded; do
  $mode "$bin" -once -config "$work/once.yaml" > "$work/$mode.json" 2> "$work/$mode.err" || true
  normalize_snapshot "$work/$mode.json" > "$work/$mode.snapshot"
done
echo "--- snapshot, with every capability:"
python3 -c 'import json,sys; d=json.load(open(sys.argv[1]))["collectors"]
s=d["system"]; print("system: host %s, %d disks, %d interfaces, %d temperatures, %d top processes" % (
  s.get("hostname"), len(s.get("disk") or []), len(s.get("network") or []),
  len(s.get("temperatures") or []), len(s.get("processes") or [])))
for k in ("docker", "gpu", "smart", "zfs"):
  v = dict(d.get(k) or {}); v.pop("containers", None); print("%s: %s" % (k, json.dumps(v)))' "$work/full.json"
if diff -u "$work/full.snapshot" "$work/bounded.snapshot"; then
  echo "snapshot: same with the unit's capabilities"
else
  echo "snapshot: DIFFERS" >&2; exit 1
fi

# A server that answers 200 to everything and keeps each request's path and
# body on one line.
python3 - "$work" <<'EOF' &
import http.server, sys
out = sys.argv[1]
class H(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        with open(out + "/requests", "ab") as f:
            f.write(self.path.encode() + b" " + body + b"\n")
        self.send_response(200); self.send_header("Content-Length", "0"); self.end_headers()
    def log_message(self, *a): pass
s = http.server.HTTPServer(("127.0.0.1", 0), H)
open(out + "/port", "w").write(str(s.server_port))
s.serve_forever()
EOF
recorder=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")

if [ -n "$image" ]; then
  container=$(docker -H "unix://$sock" run -d --network none "$image" \
    sh -c 'i=0; while :; do i=$((i+1)); echo "ERROR: job $i failed"; sleep 2; done')
fi

cat > "$work/logs.yaml" <<EOF
api_endpoint: http://127.0.0.1:$port/api/v1
token: check
lab_id: lab1
interval: 10s
docker:
  enabled: false
gpu:
  enabled: false
smart:
  enabled: false
zfs:
  enabled: false
logs:
  enabled: true
  journald: true
  docker: $([ -n "$image" ] && echo true || echo false)
  level_filter: warn
EOF

# Journal entries stamped now, in export format, for systemd-journal-remote.
write_journal() {
  local now boot
  now=$(($(date +%s%N) / 1000))
  boot=$(tr -d - < /proc/sys/kernel/random/boot_id)
  {
    for e in "3|smartd.service|Device: /dev/sda, 8 Currently unreadable (pending) sectors" \
             "4|zfs-zed.service|pool tank: scrub repaired 0B with 2 errors" \
             "6|cron.service|this info line stays below the filter"; do
      IFS='|' read -r prio unit msg <<< "$e"
      printf '__REALTIME_TIMESTAMP=%s\n__MONOTONIC_TIMESTAMP=%s\n_BOOT_ID=%s\n' "$now" "$now" "$boot"
      printf '_MACHINE_ID=%s\nPRIORITY=%s\n_SYSTEMD_UNIT=%s\nMESSAGE=%s\n\n' \
        "$(cat /etc/machine-id)" "$prio" "$unit" "$msg"
      now=$((now + 1))
    done
  } > "$work/entries.export"
  /lib/systemd/systemd-journal-remote --output="$journal_dir/rookvale-check-$1.journal" \
    "$work/entries.export" 2>/dev/null
  chgrp systemd-journal "$journal_dir/rookvale-check-$1.journal" 2>/dev/null || true
}

# Each line shipped, as source, level, unit and message with its numbers
# hidden (container lines count up); one line each, sorted.
shipped() {
  python3 - "$work/requests" <<'EOF'
import json, re, sys
seen = set()
for line in open(sys.argv[1]):
    path, body = line.split(" ", 1)
    if not path.endswith("/logs"): continue
    for e in json.loads(body)["entries"]:
        seen.add("%s %s %s %s" % (e["source"], e["level"], e.get("unit", ""),
                                  re.sub(r"\d+", "N", e["message"])))
print("\n".join(sorted(seen)))
EOF
}

for mode in full bounded; do
  rm -f "$work/requests"
  DOCKER_HOST="unix://$sock" $mode "$bin" -config "$work/logs.yaml" 2> "$work/$mode.log" &
  agent=$!
  sleep 3
  write_journal "$mode"
  # The second cycle, 10 s after the first, ships what came since.
  for _ in $(seq 150); do
    grep -q '/logs ' "$work/requests" 2>/dev/null && grep -q 'journald' "$work/requests" && break
    sleep 0.1
  done
  sleep 1
  kill -TERM "$agent"; wait "$agent" || true
  shipped > "$work/$mode.logs"
done
echo "--- log lines shipped with every capability:"
cat "$work/full.logs"
if diff -u "$work/full.logs" "$work/bounded.logs"; then
  echo "logs: same with the unit's capabilities"
else
  echo "logs: DIFFER" >&2; sed 's/^/  /' "$work/bounded.log" >&2; exit 1
fi
