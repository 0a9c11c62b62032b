#!/usr/bin/env python3
"""The agent binary against a real, private Docker daemon.

One agent run (interval 10 s, the least it takes) over busybox containers:
  readings - an idle container's memory equal to the daemon's own statistics
    answer taken as each payload arrives; a busy container's CPU within 2
    points of the daemon's counters over the same interval; state and
    restart count right after `docker restart`, `stop`, `kill`, and of a
    container the daemon restarted twice on failure;
  logs - a chatty container beside quiet ones, one that prints its last line
    and exits, one removed with `docker rm` right after exiting while its
    lines wait undelivered, one that lives and is removed between two reads,
    a TTY one, one restarted by the daemon; the ingest server refusing with
    503 for two cycles; the daemon stopped for a cycle and started again. Every line
    carries a unique id; the daemon's own log is the truth of what was
    written, and every line must arrive exactly once, in order per container.
A check listed in EXPECTED_FAILURES is a known fault or limit: it is
still checked strictly and printed as XFAIL with its counts, and does not
fail the run. Exits 77 (skipped) when a private daemon cannot run here.

  docker_test.py BINARY
"""

import os
import sys
import tempfile
import time
import traceback
import subprocess
import calendar

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import realpeers  # noqa: E402

SKIP = 77
INTERVAL = 10
# Known faults: the line lists the fault, the check stays strict.
EXPECTED_FAILURES = {
    # A container that lives and is removed between two reads: the daemon
    # has no lines left to give when the agent asks. A limit of reading
    # through the Engine API, kept here so that the count stays in view.
    "logs removed",
}

# Writes COUNT lines "rv <name>-<run>-<n> info", DELAY microseconds apart;
# <run> counts the container's starts, so a restart writes new ids.
WRITER = ('r=$(cat /tmp/runs 2>/dev/null || echo 0); echo $((r+1)) >/tmp/runs; i=0; '
          'while [ $i -lt {count} ]; do echo "rv {name}-$r-$i info"; i=$((i+1)); '
          'usleep {delay}; done; {after}')


class Run:
    def __init__(self, binary, work):
        self.binary = binary
        self.work = work
        self.dockerd = realpeers.PrivateDockerd(work)
        self.readings = []  # (payload timestamp text, {name: daemon's view})
        self.ingest = None
        self.agent = None
        self.results = []  # (check, ok, detail)
        self.watch = ("idle", "busy", "rs", "flaky")

    # -- the daemon's view at the moment a payload arrives ------------------
    def on_payload(self, doc):
        view = {}
        for name in self.watch:
            try:
                info = self.dockerd.json(f"/containers/{name}/json")
                view[name] = {"state": info["State"]["Status"], "restarts": info["RestartCount"]}
                if name in ("idle", "busy") and info["State"]["Status"] == "running":
                    view[name]["stats"] = self.dockerd.json(
                        f"/containers/{name}/stats?stream=false&one-shot=true")
            except Exception:  # the daemon may be down; the view says so
                pass
        self.readings.append((time.monotonic(), doc, view))

    def check(self, name, ok, detail):
        self.results.append((name, bool(ok), detail))

    def docker_run(self, name, cmd, *opts):
        self.dockerd.cli("run", "-d", "--network", "none", "--stop-timeout", "1", "--name", name,
                         *opts, realpeers.IMAGE, "sh", "-c", cmd)

    def writer(self, name, count, delay, after="exec sleep 100000", *opts):
        self.docker_run(name, WRITER.format(name=name, count=count, delay=delay, after=after), *opts)

    def wait_refused_line(self, ident, timeout):
        """Waits until a refused log batch carried the line with that id."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if ident in {realpeers.line_id(e.get("message", ""))
                         for e in self.ingest.refused_entries()}:
                return True
            time.sleep(0.2)
        return False

    def wait_payloads(self, n=1, after=None, timeout=INTERVAL * 4):
        """Waits for n more payloads; returns the last. With `after` (a wall
        time), for the first payload of a cycle that started later."""
        seen = len(self.readings)
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if after is not None:
                for r in self.readings[seen:]:
                    if stamp_seconds(r[1].get("timestamp", "")) > after:
                        return r
            elif len(self.readings) >= seen + n:
                return self.readings[seen + n - 1]
            if self.agent.poll() is not None:
                raise RuntimeError(f"agent exited with {self.agent.returncode}")
            time.sleep(0.1)
        raise RuntimeError("no payload in time")

    # -- the run ---------------------------------------------------------------
    def main(self):
        self.dockerd.import_busybox()
        self.ingest = realpeers.IngestServer(self.on_payload)
        config = os.path.join(self.work, "config.yaml")
        with open(config, "w") as f:
            f.write(f"""api_endpoint: http://127.0.0.1:{self.ingest.port}/api/v1
token: t
lab_id: lab
hostname: real-docker
interval: {INTERVAL}s
docker: {{enabled: true, socket: {self.dockerd.socket}}}
gpu: {{enabled: false}}
smart: {{enabled: false}}
zfs: {{enabled: false}}
logs: {{enabled: true, journald: false, docker: true, level_filter: debug, max_lines_per_push: 1000}}
""")
        os.chmod(config, 0o600)
        self.agent_log = open(os.path.join(self.work, "agent.log"), "wb")
        self.agent = subprocess.Popen([self.binary, "-config", config], stdout=self.agent_log,
                                      stderr=subprocess.STDOUT,
                                      env={"PATH": "/usr/bin:/bin", "LANG": "C",
                                           "STATE_DIRECTORY": self.work})
        self.wait_payloads()
        started = time.monotonic()

        # 16 MB in /dev/shm: page cache that cannot be reclaimed, so the
        # figure must keep it.
        self.docker_run("idle", "dd if=/dev/zero of=/dev/shm/fill bs=1M count=16 2>/dev/null; "
                        "exec sleep 100000")
        # Held to a fifth of a CPU with a large weight, so that other work on
        # this machine does not move its figure within an interval.
        self.docker_run("busy", "while :; do :; done", "--cpus", "0.2", "--cpu-shares", "8192")
        self.docker_run("rs", "exec sleep 100000")
        self.dockerd.cli("run", "-d", "--network", "none", "--name", "flaky", "--restart",
                         "on-failure:2", realpeers.IMAGE, "sh", "-c", "exit 1")
        self.writer("chatty", 2000, 50000)
        self.writer("quiet1", 12, 7000000)
        self.writer("quiet2", 12, 6000000)
        self.writer("lastline", 5, 300000, after="echo 'rv lastline-0-last info'; exit 0")
        self.writer("tty", 30, 500000, "exec sleep 100000", "-t")
        self.writer("survivor", 30, 200000, "exec sleep 100000", "--restart", "always")

        # Two cycles refused while the chatty container writes on.
        self.wait_payloads()
        # The log batches only: a refused payload is retried through the
        # cycle and would hold its log batch back.
        # Refused until the agent has read a container, in a batch refused,
        # that then exits and is removed at once while batches are still
        # refused: its lines then exist only in the agent.
        self.ingest.refuse(INTERVAL * 6, 503, ["logs"])
        self.writer("gone", 20, 0)
        read = self.wait_refused_line("gone-0-19", timeout=INTERVAL * 6)
        self.ingest.refuse(INTERVAL + 2, 503, ["logs"])
        self.dockerd.cli("kill", "gone")
        self.dockerd.cli("rm", "gone")
        self.check("container read before its removal", read, "its last line in a refused batch")
        time.sleep(INTERVAL + 2)
        self.wait_payloads()

        # A container that writes, exits and is removed between two reads.
        self.wait_payloads()
        time.sleep(3)
        self.dockerd.cli("run", "--network", "none", "--name", "removed", realpeers.IMAGE, "sh",
                         "-c", WRITER.format(name="removed", count=20, delay=0, after="exit 0"))
        self.dockerd.cli("rm", "removed")

        # States right after each action.
        for action in (["restart", "rs"], ["stop", "rs"], ["start", "rs"], ["kill", "rs"]):
            self.dockerd.cli(*action)
            at = time.time()
            if action[0] == "start":
                continue
            _, doc, view = self.wait_payloads(after=at)
            self.check_state(doc, view, "rs", f"state after docker {action[0]}")
        _, doc, view = self.wait_payloads()
        self.check_state(doc, view, "flaky", "restart count after two restarts on failure")
        cpu_until = len(self.readings)

        # The daemon down for a cycle: its containers stop, the survivor
        # comes back with it and writes anew.
        self.dockerd.stop()
        time.sleep(INTERVAL + 2)
        self.dockerd.start()
        self.wait_payloads(2)

        # Then until every line written has arrived, or three cycles bring
        # nothing new.
        idle = 0
        last = -1
        while idle < 3:
            self.wait_payloads()
            truth = self.truth()
            shipped = self.shipped()
            if all(i in {x for s, x in shipped if s == src} for src, ids in truth.items()
                   if src != "docker:removed" for i in ids):
                break
            idle = idle + 1 if len(shipped) == last else 0
            last = len(shipped)
        self.check("two cycles of log batches refused", self.ingest.refused() >= 2,
                   f"{self.ingest.refused()} log posts answered 503")
        self.check_readings(cpu_until)
        self.check_logs(self.truth(), self.shipped())
        print(f"real-docker: agent ran {time.monotonic() - started:.0f} s")

    def truth(self):
        out = {}
        for name in ("chatty", "quiet1", "quiet2", "lastline", "tty", "survivor"):
            out["docker:" + name] = [realpeers.line_id(t) for _, t in self.dockerd.logs(name)
                                     if realpeers.line_id(t)]
        out["docker:removed"] = [f"removed-0-{i}" for i in range(20)]
        out["docker:gone"] = [f"gone-0-{i}" for i in range(20)]
        return out

    def shipped(self):
        return [(e.get("source"), realpeers.line_id(e.get("message", "")))
                for e in self.ingest.accepted_entries() if realpeers.line_id(e.get("message", ""))]

    def check_state(self, doc, view, name, what):
        mine = container(doc, name)
        theirs = view.get(name)
        ok = mine is not None and theirs is not None and mine.get("state") == theirs["state"] \
            and mine.get("restart_count") == theirs["restarts"]
        self.check(f"{what}", ok,
                   f"agent {mine and (mine.get('state'), mine.get('restart_count'))}, "
                   f"daemon {theirs and (theirs['state'], theirs['restarts'])}")

    def check_readings(self, cpu_until):
        memory = []
        cpu = []
        prev = None
        stamps = set()
        for _, doc, view in self.readings[:cpu_until]:
            # A refused payload is sent again: the first arrival is the
            # moment it was taken.
            if doc.get("timestamp") in stamps:
                continue
            stamps.add(doc.get("timestamp"))
            idle = container(doc, "idle")
            st = view.get("idle", {}).get("stats")
            if idle and st and idle.get("memory_usage_bytes") is not None:
                m = st["memory_stats"]
                s = m.get("stats", {})
                inactive = s.get("total_inactive_file", s.get("inactive_file", 0))
                memory.append((idle["memory_usage_bytes"], m["usage"] - inactive))
            busy = container(doc, "busy")
            st = view.get("busy", {}).get("stats")
            if st and prev and busy and busy.get("cpu_percent") is not None:
                c, p = st["cpu_stats"], prev["cpu_stats"]
                d_sys = c["system_cpu_usage"] - p["system_cpu_usage"]
                if d_sys > 0:
                    theirs = (c["cpu_usage"]["total_usage"] - p["cpu_usage"]["total_usage"]) \
                        / d_sys * c["online_cpus"] * 100
                    cpu.append((busy["cpu_percent"], theirs))
            prev = st
        # The first payload with the busy container spans its first second.
        cpu = cpu[1:]
        bad = [m for m in memory if m[0] != m[1]]
        self.check("idle memory equal to the daemon's", memory and not bad,
                   f"{len(memory)} payloads, {len(bad)} differ: {bad[:3]}")
        far = [c for c in cpu if abs(c[0] - c[1]) > 2]
        self.check("busy CPU within 2 points of the daemon's", cpu and not far,
                   f"{len(cpu)} intervals, agent/daemon {[(round(a, 1), round(b, 1)) for a, b in cpu]}")

    def check_logs(self, truth, shipped):
        rows = realpeers.tally(truth, shipped)
        realpeers.print_tally(rows)
        for source, r in rows.items():
            name = "logs " + source.split(":", 1)[-1]
            ok = r["written"] > 0 and r["once"] == r["written"] and not (
                r["duplicated"] or r["lost"] or r["disorder"] or r["stray"])
            self.check(name, ok, f"written {r['written']}, once {r['once']}, dup {r['duplicated']},"
                       f" lost {r['lost']}, disorder {r['disorder']}, stray {r['stray']}")


def container(doc, name):
    try:
        for c in doc["collectors"]["docker"]["containers"]:
            if c.get("name") == name:
                return c
    except (KeyError, TypeError):
        pass
    return None


def stamp_seconds(text):
    try:
        return calendar.timegm(time.strptime(text, "%Y-%m-%dT%H:%M:%SZ"))
    except ValueError:
        return 0


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    why = realpeers.dockerd_missing()
    if why:
        print(f"real-docker: skipped: {why}")
        return SKIP
    work = tempfile.mkdtemp(prefix="rookvale-real-docker-")
    run = Run(os.path.abspath(sys.argv[1]), work)
    failed = False
    try:
        try:
            run.dockerd.start()
        except Exception as e:
            run.dockerd.cleanup()
            print(f"real-docker: skipped: dockerd cannot start here: {e}")
            return SKIP
        run.main()
    except Exception:
        traceback.print_exc()
        failed = True
    finally:
        if run.agent and run.agent.poll() is None:
            run.agent.terminate()
            try:
                run.agent.wait(timeout=30)
            except subprocess.TimeoutExpired:
                run.agent.kill()
                run.agent.wait()
        if run.ingest:
            run.ingest.shutdown()
        run.dockerd.cleanup()
    for name, ok, detail in run.results:
        expected = name in EXPECTED_FAILURES
        word = ("XPASS" if expected else "PASS") if ok else ("XFAIL" if expected else "FAIL")
        print(f"{word:<6} {name}: {detail}")
        if not ok and not expected:
            failed = True
    for name in EXPECTED_FAILURES - {n for n, _, _ in run.results}:
        print(f"note: expected failure '{name}' was not checked")
    if failed:
        print(f"real-docker: FAILED; work directory kept: {work}")
        with open(os.path.join(work, "agent.log"), "rb") as f:
            for line in f.read().decode("utf-8", "replace").splitlines()[-20:]:
                print("  agent: " + line)
        return 1
    subprocess.run(["rm", "-rf", work])
    return 0


if __name__ == "__main__":
    sys.exit(main())
