#!/usr/bin/env python3
"""What one whole cycle of the real agent costs with every collector on.

Runs the built rookvale binary with the system, docker, gpu, smart, zfs and
services collectors and the log collector (journal and container sources)
against stand-ins for what a CI machine does not have, for several cycles,
and counts per cycle:

- own_ms: the agent's own CPU, the run time of all its threads
  (/proc/PID/task/*/schedstat), taken when each ingest post arrives;
- children_ms: its children's CPU (cutime + cstime of /proc/PID/stat), that
  is the nvidia-smi, smartctl and zpool runs; clock ticks are too coarse for
  one cycle, so a run's total is spread over its cycles;
- daemon_ms (only with --daemon-pids): the CPU of the named processes, of
  their direct children and of every containerd-shim, spread over the cycles
  the same way. That is all the daemon spent in the cycle, with or without
  the agent: daemon_idle_ms, measured over one interval before the first
  run with no agent running, is its share without the agent;
- period_s: the wall time between two ingest posts (the interval, give or
  take the cycles' own jitter); phase_ms: from the cycle's tick to its ingest
  post, where the ticks are counted from the agent's spawn (so it includes
  the start-up before the agent's ticker starts, some tens of
  milliseconds);
- log_lines: the log entries shipped per cycle; RssAnon and VmHWM.

The stand-ins: a loopback sink takes /ingest and /lab/<lab_id>/logs with
200 and answers the services checks (one http, one tcp, both at the sink);
a fake Docker Engine API on a Unix socket in a temporary directory serves
--containers running containers (listing, inspection with no first process,
so the agent must use the statistics requests, one-shot statistics whose
counters grow with time, and multiplexed logs with a line every --log-every
seconds per container); the project's fake tools (tests/fixtures/hw/bin) go
first on PATH and answer from a case set of two GPUs, three disks (one
behind a USB bridge, asked twice) and one pool, built from the fixtures of
tests/fixtures/hw/cases/full, so children_ms counts those shell stand-ins,
not the real tools. The journal source reads an empty directory
(HOST_JOURNAL), so nothing depends on this machine's journal.

The first cycle of a run (start-up, and the docker collector's second
sample for containers it has not seen) is not counted. Before the runs the
agent is run once with -once and its per-collector lines are printed; the
benchmark stops when one of them is not ok. Machines here are shared and
noisy: compare runs made side by side, not with figures from elsewhere.

In CI, or anywhere, with the fakes:

    bench/whole_cycle_bench.py --agent build/src/rookvale

By hand, against a real Docker daemon (the GPU, SMART and ZFS tools are
still the fakes), counting what the daemon spends per cycle:

    bench/whole_cycle_bench.py --agent build/src/rookvale \\
        --docker-socket /var/run/docker.sock \\
        --daemon-pids $(pidof dockerd),$(pidof containerd)

Needs Python 3 only. The agent is stopped by its PID with SIGTERM; the
fake daemon and the sink are threads of this process and end with it.
"""

import argparse
import hashlib
import http.server
import json
import os
import re
import shutil
import socketserver
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

# Importing the sibling script must leave no __pycache__ in the tree.
sys.dont_write_bytecode = True
from cycle_bench import (  # noqa: E402
    TICK_NS, damon_state, own_ns, parse_interval, read, stat_ticks, status_kib, stop_agent)

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "tests", "fixtures")
LAB = "bench"
COLLECTORS = ("system", "docker", "gpu", "smart", "zfs", "services")


# --- the daemon's CPU -----------------------------------------------------


def proc_stats():
    """{pid: (comm, ppid, utime + stime, cutime + cstime)} of every process."""
    out = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            text = read(f"/proc/{entry}/stat")
        except OSError:
            continue  # ended since the listing
        comm = text[text.find("(") + 1:text.rfind(")")]
        f = text.rsplit(")", 1)[1].split()
        out[int(entry)] = (comm, int(f[1]), int(f[11]) + int(f[12]), int(f[13]) + int(f[14]))
    return out


def daemon_ticks(pids):
    """Clock ticks the daemon has spent: the named processes with what they
    reaped, their direct children, and every containerd-shim by itself.
    The shims' reaped children and their descendants are the containers'
    own work, not the daemon's, and are left out; so are the children of
    the direct children."""
    procs = proc_stats()
    total = 0
    for pid, (comm, ppid, own, reaped) in procs.items():
        if pid in pids or ppid in pids:
            total += own + reaped
        elif comm.startswith("containerd-shim"):
            total += own
    return total


# --- the sink -------------------------------------------------------------


class Sample:
    __slots__ = ("at", "own_ns", "child_ticks", "status", "daemon_ticks", "log_lines", "missing")


class QuietOnHangUp:
    """The agent is stopped as soon as the last sample is in, which may be
    before it has read an answer: a peer gone away is no error here."""

    def handle_error(self, request, client_address):
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)


class Sink(QuietOnHangUp, http.server.ThreadingHTTPServer):
    """Accepts every post with 200 and keeps the connection open; at the
    arrival of each ingest post (the agent then waits for the answer) it
    takes the agent's counters, and the daemon's when it has its PIDs.
    GETs are the http service check."""

    daemon_threads = True

    def __init__(self):
        super().__init__(("127.0.0.1", 0), SinkHandler)
        self.agent_pid = None
        self.daemon_pids = set()
        self.samples = []
        self.log_lines = 0
        self.posted = threading.Condition()

    def endpoint(self):
        return f"http://127.0.0.1:{self.server_address[1]}/api/v1"

    def take(self, pid, body):
        s = Sample()
        s.at = time.monotonic()
        s.own_ns = own_ns(pid)
        _, s.child_ticks = stat_ticks(pid)
        s.status = status_kib(pid)
        # The agent's counters first, as close to its post as can be; the
        # walk over every process for the daemon's takes far longer.
        s.daemon_ticks = daemon_ticks(self.daemon_pids) if self.daemon_pids else None
        try:
            got = json.loads(body).get("collectors", {})
        except ValueError:
            got = {}
        s.missing = [c for c in COLLECTORS if c not in got]
        with self.posted:
            s.log_lines = self.log_lines
            self.samples.append(s)
            self.posted.notify_all()


class SinkHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        srv = self.server
        path = self.path.split("?", 1)[0]
        pid = srv.agent_pid
        if path.endswith("/ingest") and pid:
            try:
                srv.take(pid, body)
            except OSError:
                pass  # the agent is being stopped
        elif path.endswith(f"/lab/{LAB}/logs"):
            try:
                n = len(json.loads(body).get("entries", []))
            except ValueError:
                n = 0
            with srv.posted:
                srv.log_lines += n
        self.answer(b"{}", "application/json")

    def do_GET(self):
        self.answer(b"ok\n", "text/plain")

    def answer(self, body, content_type):
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


# --- the fake Docker daemon -------------------------------------------------

IMAGES = ("nginx:1.25", "postgres:16", "redis:7-alpine", "grafana/grafana:10.2.0",
          "prom/prometheus:v2.48.0", "jellyfin/jellyfin:10.8.13", "eclipse-mosquitto:2.0")
# What the containers say, in turn; a few carry a level word, as real
# services' lines do, so that the level filter has something to sort.
MESSAGES = (
    (1, '172.17.0.1 - - "GET /healthz HTTP/1.1" 200 2 "-" "curl/7.88.1"'),
    (1, "checkpoint complete: wrote 12 buffers (0.1%); 0 WAL file(s) added"),
    (2, "warn: slow request GET /api/dashboards took 1204 ms"),
    (1, "Accepted connection from 172.17.0.5:50412"),
    (2, "error: upstream connect failed (111: Connection refused) while connecting"),
    (1, "Background saving started by pid 42"),
)


def fixture_json(name):
    with open(os.path.join(FIXTURES, "docker", name)) as f:
        return json.load(f)


def api_time_ns(text):
    """Nanoseconds in the Engine API's "seconds.nanoseconds" form."""
    sec, _, frac = text.partition(".")
    return int(sec) * 1_000_000_000 + int((frac + "000000000")[:9])


def rfc3339_nano(ns):
    sec, frac = divmod(ns, 1_000_000_000)
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(sec)) + f".{frac:09d}Z"


class FakeDocker(QuietOnHangUp, socketserver.ThreadingMixIn, socketserver.UnixStreamServer):
    """Enough of the Engine API (1.41) for the docker collector and the
    container log source, for n running containers, in the shapes of the
    project's fixtures (tests/fixtures/docker)."""

    daemon_threads = True

    def __init__(self, path, n, log_every):
        super().__init__(path, DockerHandler)
        self.cpus = os.cpu_count() or 1
        self.started_ns = time.time_ns()
        self.first_line_ns = self.started_ns // 1_000_000_000 * 1_000_000_000
        self.log_every_ns = int(log_every * 1e9)
        self.mem_total = self.meminfo_total()
        listed = fixture_json("containers.json")[0]
        inspected = fixture_json("inspect_running.json")
        self.stats_shape = fixture_json("stats_running.json")
        self.containers = {}
        self.listing = []
        for i in range(1, n + 1):
            cid = hashlib.sha256(f"rookvale-bench-{i}".encode()).hexdigest()
            name = f"/c{i}"
            image = IMAGES[(i - 1) % len(IMAGES)]
            entry = dict(listed, Id=cid, Names=[name], Image=image, State="running",
                         Status="Up 5 minutes", Command="/entrypoint.sh", Labels={})
            self.listing.append(entry)
            inspect = json.loads(json.dumps(inspected))
            inspect.update(Id=cid, Name=name, RestartCount=0)
            inspect["State"].update(Status="running", Running=True, Pid=0)
            inspect["Config"].update(Image=image, Hostname=cid[:12], Tty=False)
            self.containers[cid] = {
                "index": i, "name": name, "inspect": json.dumps(inspect).encode(),
                # A few percent of a CPU each, and a hundred MiB or so.
                "cpu_share": 0.01 * (i % 7 + 1), "memory": (40 + 17 * i) << 20,
            }
        self.listing_body = json.dumps(self.listing).encode()

    @staticmethod
    def meminfo_total():
        for line in read("/proc/meminfo").splitlines():
            if line.startswith("MemTotal:"):
                return int(line.split()[1]) * 1024
        return 8 << 30

    def stats(self, cid):
        c = self.containers[cid]
        now = time.time_ns()
        run_ns = now - self.started_ns + 3_600_000_000_000  # up an hour before
        used = int(run_ns * c["cpu_share"])
        per_cpu = [used // self.cpus] * self.cpus
        per_cpu[0] += used - sum(per_cpu)
        doc = json.loads(json.dumps(self.stats_shape))
        doc.update(read=rfc3339_nano(now), preread="0001-01-01T00:00:00Z",
                   name=c["name"], id=cid)
        doc["cpu_stats"]["cpu_usage"].update(
            total_usage=used, percpu_usage=per_cpu,
            usage_in_kernelmode=used // 4, usage_in_usermode=used - used // 4)
        # The host's CPU time since boot, as a daemon reports it.
        host_ns = time.clock_gettime_ns(time.CLOCK_BOOTTIME) * self.cpus
        doc["cpu_stats"].update(system_cpu_usage=host_ns, online_cpus=self.cpus)
        # A one-shot answer has no previous sample.
        doc["precpu_stats"] = {
            "cpu_usage": {"total_usage": 0, "usage_in_kernelmode": 0, "usage_in_usermode": 0},
            "system_cpu_usage": 0, "online_cpus": 0,
            "throttling_data": {"periods": 0, "throttled_periods": 0, "throttled_time": 0}}
        wobble = (now // 1_000_000_000 % 16) << 16
        mem = doc["memory_stats"]
        mem.update(usage=c["memory"] + wobble, max_usage=c["memory"] + (1 << 24),
                   limit=self.mem_total)
        mem["stats"].update(cache=c["memory"] // 5, total_cache=c["memory"] // 5,
                            inactive_file=c["memory"] // 12,
                            total_inactive_file=c["memory"] // 12)
        return json.dumps(doc).encode()

    def logs(self, cid, query):
        """Multiplexed frames of the lines stamped after since, up to until
        and now, the newest tail of them. Container i says something every
        log_every seconds, i microseconds after the beat."""
        c = self.containers[cid]
        offset = self.first_line_ns + c["index"] * 1000
        since = api_time_ns(query["since"][0]) if "since" in query else 0
        upto = time.time_ns()
        if "until" in query:
            upto = min(upto, api_time_ns(query["until"][0]))
        first = max(0, (since - offset) // self.log_every_ns + 1)
        last = (upto - offset) // self.log_every_ns
        tail = query.get("tail", ["all"])[0]
        if tail != "all" and last - first + 1 > int(tail):
            first = last - int(tail) + 1
        out = bytearray()
        for k in range(first, last + 1):
            stream, text = MESSAGES[(k + c["index"]) % len(MESSAGES)]
            line = f"{rfc3339_nano(offset + k * self.log_every_ns)} {text}\n".encode()
            out += bytes((stream, 0, 0, 0)) + len(line).to_bytes(4, "big") + line
        return bytes(out)


class DockerHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    VERSIONED = re.compile(r"^/v[0-9.]+(/.*)$")

    def do_HEAD(self):
        self.route(head=True)

    def do_GET(self):
        self.route(head=False)

    def route(self, head):
        srv = self.server
        url = urllib.parse.urlsplit(self.path)
        path = url.path
        m = self.VERSIONED.match(path)
        if m:
            path = m.group(1)
        query = urllib.parse.parse_qs(url.query)
        parts = path.strip("/").split("/")
        if path == "/_ping":
            return self.answer(200, b"OK", "text/plain; charset=utf-8", head)
        if path == "/containers/json":
            return self.answer(200, srv.listing_body, "application/json", head)
        if len(parts) == 3 and parts[0] == "containers":
            cid, what = parts[1], parts[2]
            if cid not in srv.containers:
                body = json.dumps({"message": f"No such container: {cid}"}).encode()
                return self.answer(404, body, "application/json", head)
            if what == "json":
                return self.answer(200, srv.containers[cid]["inspect"], "application/json", head)
            if what == "stats":
                # The daemon answers a statistics request at its collector's
                # next one-second tick; so does the fake, so that the cycle's
                # wall time has the same shape.
                time.sleep(1 - time.time() % 1)
                return self.answer(200, srv.stats(cid), "application/json", head)
            if what == "logs":
                return self.answer(200, srv.logs(cid, query),
                                   "application/vnd.docker.raw-stream", head)
        self.answer(404, b'{"message":"page not found"}', "application/json", head)

    def answer(self, status, body, content_type, head):
        self.send_response(status)
        self.send_header("Api-Version", "1.41")
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if not head:
            self.wfile.write(body)

    def log_message(self, *args):
        pass  # the default wants a peer address, which a Unix socket has not


# --- the fake tools ---------------------------------------------------------


def write_cases(dest):
    """A case set for the project's fake tools: two GPUs, an ATA disk, an
    NVMe disk, a SATA disk behind a USB bridge (asked as SCSI, then as SAT)
    and one pool, from the full fixture set."""
    src = os.path.join(FIXTURES, "hw", "cases", "full")
    os.makedirs(dest)
    for name in ("sda.json", "nvme0.json", "sdb_scsi.json", "sdb_sat.json", "status_tank.txt"):
        shutil.copy(os.path.join(src, name), dest)
    with open(os.path.join(src, "gpu.csv"), newline="") as f:
        gpus = f.readlines()[:2]
    with open(os.path.join(src, "list.txt")) as f:
        pools = [line for line in f if line.startswith("tank\t")]
    with open(os.path.join(src, "scan.json")) as f:
        scan = json.load(f)
    scan["devices"] = [d for d in scan["devices"]
                       if d["name"] in ("/dev/sda", "/dev/nvme0", "/dev/sdb")]
    files = {
        "gpu.csv": "".join(gpus),
        "list.txt": "".join(pools),
        "scan.json": json.dumps(scan, indent=2) + "\n",
        "nvidia-smi.cases":
            "--query-gpu=index,name,utilization.gpu,memory.total,memory.used,memory.free,"
            "temperature.gpu,power.draw,power.limit,fan.speed --format=csv,noheader,nounits"
            "\tgpu.csv\t0\n",
        "smartctl.cases":
            "--scan -j\tscan.json\t0\n"
            "-a -j -n standby,3 -d sat /dev/sda\tsda.json\t0\n"
            "-a -j -d nvme /dev/nvme0\tnvme0.json\t0\n"
            "-a -j -n standby,3 -d scsi /dev/sdb\tsdb_scsi.json\t0\n"
            "-a -j -n standby,3 -d sat /dev/sdb\tsdb_sat.json\t0\n",
        "zpool.cases": "list -Hp\tlist.txt\t0\nstatus tank\tstatus_tank.txt\t0\n",
    }
    for name, text in files.items():
        with open(os.path.join(dest, name), "w", newline="") as f:
            f.write(text)


# --- the agent ----------------------------------------------------------------


def write_config(path, args, sink, socket_path):
    port = sink.server_address[1]
    # The agent warns at start about a token others can read.
    with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
        f.write(f"api_endpoint: {sink.endpoint()}\n"
                f"token: bench\nlab_id: {LAB}\ninterval: {args.interval}\n"
                f"docker:\n  enabled: true\n  socket: {socket_path}\n"
                "gpu:\n  enabled: true\nsmart:\n  enabled: true\nzfs:\n  enabled: true\n"
                "services:\n"
                f"  - name: sink-http\n    type: http\n"
                f"    endpoint: http://127.0.0.1:{port}/healthz\n    timeout: 2s\n"
                f"  - name: sink-tcp\n    type: tcp\n"
                f"    endpoint: 127.0.0.1:{port}\n    timeout: 2s\n"
                # info: every line the containers say is shipped, the
                # heavier case next to the default warn.
                "logs:\n  enabled: true\n  journald: true\n  docker: true\n"
                "  level_filter: info\n  max_lines_per_push: 100\n")


def agent_env(workdir):
    env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
    env["PATH"] = os.path.join(FIXTURES, "hw", "bin") + os.pathsep + env.get("PATH", "")
    env["ROOKVALE_FAKE_CASES"] = os.path.join(workdir, "cases")
    env.pop("ROOKVALE_FAKE_LOG", None)
    env["HOST_JOURNAL"] = os.path.join(workdir, "journal")
    env["STATE_DIRECTORY"] = workdir
    return env


def check_once(args, config, env):
    """The agent's own word, collector by collector, that everything works."""
    got = subprocess.run([args.agent, "-once", "-config", config], env=env,
                         stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
    lines = [l for l in got.stderr.splitlines() if l.startswith("  ")]
    for line in lines:
        print(f"  once:{line}")
    names = {l.split()[0]: l for l in lines}
    bad = [c for c in COLLECTORS if c not in names or " ok (" not in names[c]]
    if got.returncode != 0 or bad:
        sys.exit(f"-once: exit status {got.returncode}, not ok: {', '.join(bad) or '-'}\n"
                 f"{got.stderr}")


def run_agent(args, sink, config, env, log_path):
    """One agent run of args.cycles measured cycles."""
    with sink.posted:
        sink.samples = []
    with open(log_path, "ab") as log:
        spawned = time.monotonic()
        agent = subprocess.Popen([args.agent, "-config", config], env=env,
                                 stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    sink.agent_pid = agent.pid
    deadline = spawned + (args.cycles + 1) * args.period + 120
    try:
        with sink.posted:
            # In slices, so that an agent that ended is noticed at once.
            while len(sink.samples) <= args.cycles:
                if agent.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError(f"the agent posted {len(sink.samples)} times"
                                       f" (exit status {agent.poll()})")
                sink.posted.wait(timeout=1)
            s = list(sink.samples[:args.cycles + 1])
    finally:
        sink.agent_pid = None
        stop_agent(agent)
    n = len(s) - 1
    run = {
        "own_ms": [(b.own_ns - a.own_ns) / 1e6 for a, b in zip(s, s[1:])],
        "period_s": [b.at - a.at for a, b in zip(s, s[1:])],
        "phase_ms": [(b.at - spawned - k * args.period) * 1e3 for k, b in enumerate(s) if k],
        "log_lines": [b.log_lines - a.log_lines for a, b in zip(s, s[1:])],
        # Clock ticks are too coarse for one cycle: the run's total is
        # spread over its cycles.
        "children_ms": (s[-1].child_ticks - s[0].child_ticks) * TICK_NS / 1e6 / n,
        "rss_anon_kib": [b.status.get("RssAnon", 0) for b in s[1:]],
        "vm_hwm_kib": max(b.status.get("VmHWM", 0) for b in s),
        "missing": sorted({c for b in s for c in b.missing}),
    }
    if s[0].daemon_ticks is not None:
        run["daemon_ms"] = (s[-1].daemon_ticks - s[0].daemon_ticks) * TICK_NS / 1e6 / n
    return run


def line(label, runs):
    med = lambda k: statistics.median(v for r in runs for v in r[k])
    cycles = sum(len(r["own_ms"]) for r in runs)
    # Spread figures are per run; a pooled one weighs each run by its cycles.
    spread = lambda k: sum(r[k] * len(r["own_ms"]) for r in runs) / cycles
    text = (f"{label}: cycles={cycles} own_ms={med('own_ms'):.2f}"
            f" children_ms={spread('children_ms'):.2f}")
    if "daemon_ms" in runs[0]:
        text += f" daemon_ms={spread('daemon_ms'):.2f}"
    text += (f" total_ms={med('own_ms') + spread('children_ms'):.2f}"
             f" period_s={med('period_s'):.3f} phase_ms={med('phase_ms'):.0f}"
             f" log_lines={med('log_lines'):.0f}"
             f" rss_anon_kib_first={runs[0]['rss_anon_kib'][0]}"
             f" rss_anon_kib_last={runs[-1]['rss_anon_kib'][-1]}"
             f" vm_hwm_kib={max(r['vm_hwm_kib'] for r in runs)}")
    missing = sorted({c for r in runs for c in r["missing"]})
    if missing:
        text += f" MISSING={','.join(missing)}"
    print(text)
    sys.stdout.flush()


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--agent", required=True, help="the built rookvale binary")
    p.add_argument("--cycles", type=int, default=5, help="measured cycles per run")
    p.add_argument("--runs", type=int, default=3, help="agent runs")
    p.add_argument("--interval", default="10s", help="the agent's interval (10s at least)")
    p.add_argument("--containers", type=int, default=10, help="containers of the fake daemon")
    p.add_argument("--log-every", type=float, default=2.0,
                   help="seconds between two lines of one fake container")
    p.add_argument("--docker-socket", help="a real daemon's socket, instead of the fake daemon")
    p.add_argument("--daemon-pids", default="",
                   help="PID[,PID...] of the daemon, whose CPU is counted per cycle")
    p.add_argument("--verbose", action="store_true", help="print every cycle")
    args = p.parse_args()
    args.period = parse_interval(args.interval)
    if args.period is None:
        p.error(f"--interval: not a duration: {args.interval!r} (e.g. 10s, 1m)")
    if args.cycles < 1 or args.runs < 1:
        p.error("--cycles and --runs must be at least 1")
    try:
        daemon_pids = {int(x) for x in args.daemon_pids.split(",") if x.strip()}
    except ValueError:
        p.error(f"--daemon-pids: not a list of PIDs: {args.daemon_pids!r}")
    for pid in daemon_pids:
        if not os.path.exists(f"/proc/{pid}"):
            p.error(f"--daemon-pids: no process {pid}")

    sink = Sink()
    sink.daemon_pids = daemon_pids
    threading.Thread(target=sink.serve_forever, daemon=True).start()
    fake = None
    with tempfile.TemporaryDirectory(prefix="rookvale-whole-") as workdir:
        try:
            socket_path = args.docker_socket
            if not socket_path:
                socket_path = os.path.join(workdir, "docker.sock")
                fake = FakeDocker(socket_path, args.containers, args.log_every)
                threading.Thread(target=fake.serve_forever, daemon=True).start()
            write_cases(os.path.join(workdir, "cases"))
            os.mkdir(os.path.join(workdir, "journal"))
            config = os.path.join(workdir, "config.yaml")
            write_config(config, args, sink, socket_path)
            env = agent_env(workdir)

            print(f"agent={args.agent} interval={args.period:g}s docker="
                  + (f"{socket_path} daemon_pids={args.daemon_pids or '-'}" if args.docker_socket
                     else f"fake, {args.containers} containers")
                  + f" cpus={os.cpu_count()} damon={damon_state()}")
            check_once(args, config, env)
            if daemon_pids:
                before = daemon_ticks(daemon_pids)
                time.sleep(args.period)
                idle = (daemon_ticks(daemon_pids) - before) * TICK_NS / 1e6
                print(f"daemon_idle_ms={idle:.2f} (one interval, no agent running)")
            runs = []
            for k in range(args.runs):
                run = run_agent(args, sink, config, env, os.path.join(workdir, "agent.log"))
                if args.verbose:
                    for i, own in enumerate(run["own_ms"]):
                        print(f"  run {k} cycle {i + 1}: own_ms={own:.2f}"
                              f" period_s={run['period_s'][i]:.3f}"
                              f" phase_ms={run['phase_ms'][i]:.0f}"
                              f" log_lines={run['log_lines'][i]}"
                              f" rss_anon_kib={run['rss_anon_kib'][i]}")
                line(f"run {k}", [run])
                runs.append(run)
            if args.runs > 1:
                line("all runs", runs)
            if args.verbose:
                sys.stdout.write("agent log:\n" + read(os.path.join(workdir, "agent.log")))
        except BaseException:
            log = os.path.join(workdir, "agent.log")
            if os.path.exists(log):
                sys.stderr.write(read(log)[-4000:])
            raise
        finally:
            if fake is not None:
                fake.shutdown()
                fake.server_close()
            sink.shutdown()
            sink.server_close()


if __name__ == "__main__":
    main()
