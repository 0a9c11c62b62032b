"""Real peers for the agent's whole-binary checks: a private Docker daemon,
a loopback ingest server that records what it accepted, and the count of
shipped log lines against written ones. Used by the real-daemon tests and by
scripts/soak.

The daemon is Debian's docker.io run on a socket, data root and exec root of
its own, without networking of its own (no bridge, no iptables), with the
vfs storage driver so that no overlay mount outlives it; it starts its own
containerd under the exec root. Its one image is busybox-static with its
applet links, imported from a directory tree.
"""

import http.client
import http.server
import json
import os
import shutil
import signal
import socket
import socketserver
import subprocess
import threading
import time

DOCKERD = "/usr/sbin/dockerd"
# Debian's client; another docker program may come first on PATH.
DOCKER = "/usr/bin/docker"
BUSYBOX = "/bin/busybox"
IMAGE = "rookvale-busybox"


def dockerd_missing():
    """Why a private daemon cannot run here, or None."""
    if os.geteuid() != 0:
        return "not root: a private dockerd needs root"
    for path, package in ((DOCKERD, "docker.io"), (DOCKER, "docker.io"), (BUSYBOX, "busybox-static")):
        if not os.access(path, os.X_OK):
            return f"{path} missing (install {package})"
    with open(BUSYBOX, "rb") as f:
        if b"/lib64/ld-linux" in f.read(4096):
            return f"{BUSYBOX} is dynamically linked (install busybox-static)"
    return None


class UnixHTTPConnection(http.client.HTTPConnection):
    def __init__(self, path, timeout=30):
        super().__init__("localhost", timeout=timeout)
        self.unix_path = path

    def connect(self):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(self.timeout)
        self.sock.connect(self.unix_path)


class PrivateDockerd:
    """dockerd under `work`; stop() ends it (and the containerd and shims it
    started) by PID and unmounts what it left under its roots."""

    def __init__(self, work):
        self.work = work
        self.socket = os.path.join(work, "docker.sock")
        self.data = os.path.join(work, "data")
        self.exec_root = os.path.join(work, "exec")
        self.pidfile = os.path.join(work, "dockerd.pid")
        self.log_path = os.path.join(work, "dockerd.log")
        self.proc = None
        self.pids = set()  # every containerd and shim seen, for the last sweep

    def start(self, timeout=60):
        log = open(self.log_path, "ab")
        self.proc = subprocess.Popen(
            [DOCKERD, "-H", "unix://" + self.socket, "--data-root", self.data, "--exec-root",
             self.exec_root, "--pidfile", self.pidfile, "--storage-driver", "vfs",
             "--iptables=false", "--ip6tables=false", "--ip-masq=false", "--bridge=none"],
            stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        log.close()
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if self.proc.poll() is not None:
                raise RuntimeError(f"dockerd exited with {self.proc.returncode}; see {self.log_path}")
            try:
                if self.api("GET", "/_ping")[0] == 200:
                    self.remember_children()
                    return
            except OSError:
                pass
            time.sleep(0.2)
        raise RuntimeError(f"dockerd did not answer within {timeout} s; see {self.log_path}")

    def remember_children(self):
        """The containerd this daemon started and the shims of its containers
        (their parent is PID 1 once started, so they are found by socket)."""
        marker = self.exec_root.encode()
        for e in os.listdir("/proc"):
            if not e.isdigit():
                continue
            try:
                with open(f"/proc/{e}/cmdline", "rb") as f:
                    cmd = f.read()
            except OSError:
                continue
            if marker in cmd and (b"containerd" in cmd):
                self.pids.add(int(e))

    def stop(self, timeout=60):
        """SIGTERM to dockerd (it stops its containers and containerd)."""
        if self.proc is None:
            return
        self.remember_children()
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None

    def cleanup(self):
        """After the last stop: whatever it started that is still there is
        killed by PID, and mounts under its roots are undone."""
        self.stop()
        for pid in sorted(self.pids):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    if self.exec_root.encode() not in f.read():
                        continue  # gone, and the number reused
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        for _ in range(3):
            with open("/proc/self/mounts") as f:
                mounts = [line.split()[1] for line in f]
            left = [m for m in mounts if m.startswith(self.work + "/") or m == self.work]
            if not left:
                break
            for m in sorted(left, key=len, reverse=True):
                subprocess.run(["umount", "-l", m], stderr=subprocess.DEVNULL)

    def api(self, method, path, timeout=30):
        conn = UnixHTTPConnection(self.socket, timeout)
        try:
            conn.request(method, "/v1.41" + path)
            r = conn.getresponse()
            return r.status, r.read()
        finally:
            conn.close()

    def json(self, path):
        status, body = self.api("GET", path)
        if status != 200:
            raise RuntimeError(f"GET {path}: {status} {body[:200]!r}")
        return json.loads(body)

    def cli(self, *args, check=True, **kw):
        return subprocess.run([DOCKER, "-H", "unix://" + self.socket, *args], check=check,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)

    def import_busybox(self):
        rootfs = os.path.join(self.work, "rootfs")
        os.makedirs(os.path.join(rootfs, "bin"), exist_ok=True)
        os.makedirs(os.path.join(rootfs, "tmp"), exist_ok=True)
        shutil.copy(BUSYBOX, os.path.join(rootfs, "bin", "busybox"))
        applets = subprocess.run([BUSYBOX, "--list"], check=True, stdout=subprocess.PIPE,
                                 text=True).stdout.split()
        for a in applets:
            link = os.path.join(rootfs, "bin", a)
            if a != "busybox" and not os.path.lexists(link):
                os.symlink("busybox", link)
        tar = subprocess.Popen(["tar", "-C", rootfs, "-c", "."], stdout=subprocess.PIPE)
        subprocess.run([DOCKER, "-H", "unix://" + self.socket, "import", "-", IMAGE], check=True,
                       stdin=tar.stdout, stdout=subprocess.DEVNULL)
        tar.wait()

    def logs(self, name):
        """The daemon's own record of a container's output: (stamp, line)
        pairs, oldest first."""
        status, body = self.api("GET", f"/containers/{name}/logs?stdout=1&stderr=1&timestamps=1")
        if status != 200:
            raise RuntimeError(f"logs of {name}: {status}")
        tty = self.json(f"/containers/{name}/json")["Config"]["Tty"]
        if not tty:
            out, i = b"", 0
            while i + 8 <= len(body):
                n = int.from_bytes(body[i + 4:i + 8], "big")
                out += body[i + 8:i + 8 + n]
                i += 8 + n
            body = out
        lines = []
        for raw in body.decode("utf-8", "replace").split("\n"):
            raw = raw.rstrip("\r")
            if raw:
                stamp, _, text = raw.partition(" ")
                lines.append((stamp, text))
        return lines


class IngestServer:
    """HTTP on 127.0.0.1: every POST is recorded as (arrival, path, status,
    parsed body). `refuse(seconds, status, kinds)` answers every post of
    those kinds ("ingest", "logs") with that status for that long (the agent
    retries within a cycle, so a count of posts would not make a cycle
    fail); `on_payload(body)` runs as a payload
    arrives, before the answer (for readings taken at that moment)."""

    def __init__(self, on_payload=None):
        self.lock = threading.Lock()
        self.posts = []
        self.refusing = (0.0, 200, ())  # until, status, kinds
        self.on_payload = on_payload
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Length", "2")
                self.end_headers()
                self.wfile.write(b"{}")

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                kind = "logs" if self.path.endswith("/logs") else "ingest"
                try:
                    doc = json.loads(body)
                except ValueError:
                    doc = None
                if kind == "ingest" and server.on_payload and doc is not None:
                    server.on_payload(doc)
                with server.lock:
                    until, refusal, kinds = server.refusing
                    status = refusal if time.monotonic() < until and kind in kinds else 200
                    server.posts.append((time.monotonic(), self.path, status, doc))
                self.send_response(status)
                self.send_header("Content-Length", "2")
                self.end_headers()
                self.wfile.write(b"{}")

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True

        self.httpd = Server(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def refuse(self, seconds, status=503, kinds=("ingest", "logs")):
        with self.lock:
            self.refusing = (time.monotonic() + seconds, status, tuple(kinds))

    def refused(self):
        """How many log batches were refused."""
        with self.lock:
            return sum(1 for _, p, s, _ in self.posts if p.endswith("/logs") and s != 200)

    def payloads(self):
        with self.lock:
            return [(t, d) for t, p, _, d in self.posts if p.endswith("/ingest")]

    def refused_entries(self):
        """Every log entry of a batch answered otherwise than 200."""
        with self.lock:
            return [e for _, p, s, d in self.posts if p.endswith("/logs") and s != 200 and d
                    for e in d.get("entries", [])]

    def accepted_entries(self):
        """Every log entry of a batch answered 200, in arrival order."""
        with self.lock:
            return [e for _, p, s, d in self.posts if p.endswith("/logs") and s == 200 and d
                    for e in d.get("entries", [])]

    def shutdown(self):
        self.httpd.shutdown()


def line_id(message):
    """The unique id a test line carries as its second word ("rv <id> ...")."""
    words = message.split()
    return words[1] if len(words) >= 2 and words[0] == "rv" else None


def tally(written, shipped):
    """written: {source: [id, ...]} in write order; shipped: [(source, id)] in
    arrival order. Per source: written, once, duplicated (extra copies),
    lost, out of order (shipped before a line written earlier), stray (ids
    nobody wrote to that source)."""
    rows = {}
    got = {}
    for source, i in shipped:
        got.setdefault(source, []).append(i)
    for source in sorted(set(written) | set(got)):
        w = written.get(source, [])
        g = got.get(source, [])
        pos = {i: k for k, i in enumerate(w)}
        counts = {}
        for i in g:
            counts[i] = counts.get(i, 0) + 1
        order = [pos[i] for i in g if i in pos]
        rows[source] = {
            "written": len(w),
            "once": sum(1 for i in w if counts.get(i) == 1),
            "duplicated": sum(c - 1 for i, c in counts.items() if i in pos and c > 1),
            "lost": sum(1 for i in w if i not in counts),
            "disorder": sum(1 for a, b in zip(order, order[1:]) if b < a),
            "stray": sum(c for i, c in counts.items() if i not in pos),
        }
    return rows


def print_tally(rows, out=print):
    out(f"{'source':<28} {'written':>8} {'once':>8} {'dup':>6} {'lost':>6} {'disorder':>9}"
        f" {'stray':>6}")
    for source, r in rows.items():
        out(f"{source:<28} {r['written']:>8} {r['once']:>8} {r['duplicated']:>6} {r['lost']:>6}"
            f" {r['disorder']:>9} {r['stray']:>6}")
