#!/usr/bin/env python3
"""What one metrics cycle of the real agent costs, next to the floor program.

Runs the built rookvale binary with only the system collector against a
loopback sink that accepts its posts, for several cycles, and counts per cycle
the agent's own CPU (the run time of all its threads, from
/proc/PID/task/*/schedstat, in nanoseconds) and its children's CPU (cutime +
cstime of /proc/PID/stat, in clock ticks, averaged over the run's cycles).

The yardstick is the floor program (a plain reader doing the same reads:
build it with `gcc -O2 -o /tmp/floor floor.c`) run the way the agent runs:
`-m lazy -k -s 5`, each pass after a sleep, with its descriptors kept open,
so caches and the processor are as cold as at the agent's wake-up and the
reads are the fewest the work allows. One such pass is taken in every
cycle's idle time, after the agent's post, and `ratio` is that cycle's agent
CPU over it: the two are measured within the same interval, so load on a
shared machine that drifts from minute to minute moves both alike (a floor
measured once per run made whole runs high or low). The floor's pass ends
seconds before the agent's next tick, so the two never run at once. The
floor run warm and back to back (`-m lazy`, the yardstick of earlier rounds)
is taken in the same idle time, before it, and `ratio_warm` is over that.
This happens at the host's own process count and again with a number of idle
processes more.

Machines here are shared and noisy: read the ratios, not the times. Each
figure is the median over all measured cycles of all runs; run_ratios gives
each run's own median ratio. A cycle is counted from one ingest post to
the next, so the start-up cycle is left out, and so is the first cycle after
it: its count opens while the agent is still finishing the start-up cycle
(the answer to its first post, the log line of the first delivery), work no
later cycle has. On this kind of machine that first count came out 0.3 to
0.8 ms above the others in every run.

    bench/cycle_bench.py --agent build/src/rookvale --floor /tmp/floor

The header line says whether a DAMON monitor (kdamond) is running. On a
virtual machine whose hypervisor shadows the guest's page tables, its
sampling of physical memory makes every wake-up of a process cost in
proportion to that process's resident pages. The agent wakes three times a
cycle (the tick, the end of the one-second CPU window, the server's answer)
and the floor's pass leaves its own wake-up out, so such a monitor moves the
ratio by far more than the agent's own work does: compare runs only with
the same state.

Needs Python 3 only. The agent is started with SIGTERM-able defaults and
stopped by its PID; the idle processes are killed by their PIDs at the end.
"""

import argparse
import http.server
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

TICK_NS = 1e9 / os.sysconf("SC_CLK_TCK")


def read(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8", "replace")


def own_ns(pid):
    """Run time of every current thread of pid, in nanoseconds."""
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            total += int(read(f"/proc/{pid}/task/{tid}/schedstat").split()[0])
        except (OSError, ValueError, IndexError):
            pass  # a thread that ended between the listing and the read
    return total


def stat_ticks(pid):
    """(utime + stime, cutime + cstime) of pid, in clock ticks."""
    fields = read(f"/proc/{pid}/stat").rsplit(")", 1)[1].split()
    # fields[0] is the state (field 3); utime is field 14.
    return int(fields[11]) + int(fields[12]), int(fields[13]) + int(fields[14])


def status_kib(pid, keys=("RssAnon", "VmHWM", "VmRSS")):
    out = {}
    for line in read(f"/proc/{pid}/status").splitlines():
        k, _, v = line.partition(":")
        if k in keys:
            out[k] = int(v.split()[0])
    return out


def damon_state():
    """'on' when any DAMON monitor runs, 'off' when none does, 'absent'
    without the interface."""
    root = "/sys/kernel/mm/damon/admin/kdamonds"
    try:
        names = [n for n in os.listdir(root) if n.isdigit()]
    except OSError:
        return "absent"
    states = []
    for n in names:
        try:
            states.append(read(f"{root}/{n}/state").strip())
        except OSError:
            pass
    return "on" if "on" in states else "off"


def process_count():
    return sum(1 for e in os.listdir("/proc") if e.isdigit())


class Sink(http.server.ThreadingHTTPServer):
    """Accepts every post with 200 and keeps the connection open; at the
    arrival of each ingest post (the agent then waits for the answer) it
    takes the agent's counters."""

    daemon_threads = True

    def __init__(self):
        super().__init__(("127.0.0.1", 0), SinkHandler)
        self.agent_pid = None
        self.samples = []  # (own_ns, children_ticks, own_ticks, status)
        self.posted = threading.Condition()


class SinkHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        srv = self.server
        if self.path.endswith("/ingest") and srv.agent_pid:
            pid = srv.agent_pid
            own_ticks, child_ticks = stat_ticks(pid)
            sample = (own_ns(pid), child_ticks, own_ticks, status_kib(pid))
            with srv.posted:
                srv.samples.append(sample)
                srv.posted.notify_all()
        body = b"{}"
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def run_floor(floor, passes, *flags):
    out = subprocess.run([floor, "-n", str(passes), "-m", "lazy", *flags], check=True,
                         capture_output=True, text=True).stdout
    kv = dict(p.split("=", 1) for p in out.split())
    return float(kv["cpu_us_per_pass"]) / 1000, int(kv["nproc"])


def run_cold_floor(args):
    """The yardstick: kept descriptors, one pass after a sleep (the floor's
    untimed first pass opens them)."""
    ms, _ = run_floor(args.floor, 1, "-k", "-s", str(args.cold_sleep))
    return ms


def parse_interval(text):
    """Seconds in a duration such as 10s, 1m or 1m30s, None for another
    text; the agent never runs faster than every 10 s."""
    parts = re.findall(r"(\d+(?:\.\d+)?)(ms|s|m|h)", text)
    if not parts or "".join(n + u for n, u in parts) != text:
        return None
    scale = {"ms": 0.001, "s": 1, "m": 60, "h": 3600}
    return max(10.0, sum(float(n) * scale[u] for n, u in parts))


def run_agent(args, sink, workdir):
    """One agent run of args.cycles measured cycles; returns per-cycle rows."""
    config = os.path.join(workdir, "config.yaml")
    with open(config, "w") as f:
        f.write(f"api_endpoint: http://127.0.0.1:{sink.server_address[1]}/api/v1\n"
                f"token: bench\nlab_id: bench\ninterval: {args.interval}\n"
                "docker:\n  enabled: false\ngpu:\n  enabled: false\n"
                "smart:\n  enabled: false\nzfs:\n  enabled: false\n"
                "logs:\n  enabled: false\n")
    with sink.posted:
        sink.samples = []
    with open(os.path.join(workdir, "agent.log"), "ab") as log:
        agent = subprocess.Popen([args.agent, "-config", config], stdin=subprocess.DEVNULL,
                                 stdout=log, stderr=log)
    sink.agent_pid = agent.pid
    rows = []
    try:
        # Counting starts at post 1; see the module's docstring.
        first = 1
        for k in range(first + args.cycles + 1):
            with sink.posted:
                if not sink.posted.wait_for(lambda: len(sink.samples) > k, timeout=120):
                    raise RuntimeError("the agent posted nothing for 120 s; see agent.log")
            if k <= first:
                continue
            a, b = sink.samples[k - 1], sink.samples[k]
            # The agent is idle now until its next tick.
            time.sleep(0.3)
            floor_ms, nproc = run_floor(args.floor, args.floor_passes)
            cold_ms = run_cold_floor(args)
            rows.append({
                "own_ms": (b[0] - a[0]) / 1e6,
                "own_ticks_ms": (b[2] - a[2]) * TICK_NS / 1e6,
                "floor_ms": floor_ms,
                "cold_ms": cold_ms,
                "nproc": nproc,
                "status": b[3],
            })
        # Clock ticks are too coarse for one cycle of a child: the children's
        # share is the run's total spread over its cycles.
        s = sink.samples
        for r in rows:
            r["children_ms"] = (s[first + len(rows)][1] - s[first][1]) * TICK_NS / 1e6 / len(rows)
    finally:
        sink.agent_pid = None
        stop_agent(agent)
    return rows


def stop_agent(agent):
    """SIGTERM, as systemd stops the service; SIGKILL after 30 s."""
    agent.send_signal(signal.SIGTERM)
    try:
        agent.wait(timeout=30)
    except subprocess.TimeoutExpired:
        agent.kill()
        agent.wait()


def spawn_idle(n):
    procs = []
    try:
        for _ in range(n):
            procs.append(subprocess.Popen(["sleep", "1000"], stdin=subprocess.DEVNULL,
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    except BaseException:
        kill_idle(procs)
        raise
    return procs


def kill_idle(procs):
    for p in procs:
        p.kill()
    for p in procs:
        p.wait()


def cycle_ratios(rows, key="cold_ms"):
    return [(r["own_ms"] + r["children_ms"]) / r[key] for r in rows]


def summarise(label, runs):
    rows = [r for run in runs for r in run]
    med = lambda k: statistics.median(r[k] for r in rows)
    total = [r["own_ms"] + r["children_ms"] for r in rows]
    ratio = cycle_ratios(rows)
    ratio_warm = cycle_ratios(rows, "floor_ms")
    # Each run's own median beside the pooled one: how far they spread is
    # how far one run can be trusted on this machine.
    per_run = " ".join(f"{statistics.median(cycle_ratios(run)):.2f}" for run in runs)
    rss = [r["status"].get("RssAnon", 0) for r in rows]
    hwm = max(r["status"].get("VmHWM", 0) for r in rows)
    print(f"{label}: processes={med('nproc'):.0f} cycles={len(rows)}"
          f" own_ms={med('own_ms'):.2f} children_ms={med('children_ms'):.2f}"
          f" total_ms={statistics.median(total):.2f} cold_floor_ms={med('cold_ms'):.2f}"
          f" ratio={statistics.median(ratio):.2f} run_ratios={per_run}"
          f" warm_floor_ms={med('floor_ms'):.2f} ratio_warm={statistics.median(ratio_warm):.2f}"
          f" own_ticks_ms_mean={statistics.mean(r['own_ticks_ms'] for r in rows):.2f}"
          f" rss_anon_kib_first={rss[0]} rss_anon_kib_last={rss[-1]} vm_hwm_kib={hwm}")
    sys.stdout.flush()


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--agent", required=True, help="the built rookvale binary")
    p.add_argument("--floor", required=True, help="the built floor program")
    p.add_argument("--cycles", type=int, default=5, help="measured cycles per run")
    p.add_argument("--runs", type=int, default=3, help="agent runs per process count")
    p.add_argument("--extra", type=int, default=2000, help="idle processes added")
    p.add_argument("--interval", default="10s", help="the agent's interval (10s at least)")
    p.add_argument("--floor-passes", type=int, default=20, help="warm floor passes")
    p.add_argument("--cold-sleep", type=float, default=5, help="the cold floor's sleep, seconds")
    p.add_argument("--verbose", action="store_true", help="print every cycle")
    args = p.parse_args()
    interval = parse_interval(args.interval)
    # The cycle, the warm floor and the cold floor's pass must end before the
    # agent's next tick.
    if interval is None or interval < args.cold_sleep + 4:
        p.error(f"--interval must be at least --cold-sleep + 4 s ({args.cold_sleep + 4:g}s)")

    sink = Sink()
    threading.Thread(target=sink.serve_forever, daemon=True).start()
    with tempfile.TemporaryDirectory(prefix="rookvale-cycle-") as workdir:
        print(f"agent={args.agent} floor={args.floor} host processes={process_count()}"
              f" damon={damon_state()}")
        for extra in sorted({0, args.extra}):
            idle = spawn_idle(extra) if extra else []
            try:
                runs = []
                for run in range(args.runs):
                    got = run_agent(args, sink, workdir)
                    if args.verbose:
                        for r in got:
                            print(f"  run {run} extra {extra}: own_ms={r['own_ms']:.2f}"
                                  f" children_ms={r['children_ms']:.2f}"
                                  f" floor_ms={r['floor_ms']:.2f} cold_ms={r['cold_ms']:.2f}"
                                  f" rss_anon_kib="
                                  f"{r['status'].get('RssAnon')}")
                    runs.append(got)
                summarise(f"+{extra} idle", runs)
            finally:
                kill_idle(idle)
    sink.shutdown()


if __name__ == "__main__":
    main()
