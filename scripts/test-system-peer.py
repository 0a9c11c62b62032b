#!/usr/bin/env python3
"""The agent's peers inside the test-system container.

An ingest server on loopback that accepts every post and appends it, with
the time it arrived, as one JSON line to a record file; and a Docker Engine
API on a Unix socket that knows no containers, so that the Docker collector
and the container log source really connect through the unit's sandbox.

    test-system-peer.py RECORD PORT DOCKER_SOCKET
"""
import http.server
import json
import os
import socketserver
import sys
import threading
import time

record_path, port, docker_socket = sys.argv[1], int(sys.argv[2]), sys.argv[3]
record_lock = threading.Lock()


class Ingest(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        try:
            doc = json.loads(body)
        except ValueError:
            doc = None
        line = json.dumps({"t": time.time(), "path": self.path, "body": doc})
        with record_lock, open(record_path, "a") as f:
            f.write(line + "\n")
        self.send_response(200)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"{}")

    def log_message(self, *args):
        pass


class Engine(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self, body, content_type="application/json"):
        data = body.encode()
        self.send_response(200)
        self.send_header("API-Version", "1.43")
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    def do_HEAD(self):
        self.answer("OK", "text/plain")

    def do_GET(self):
        if self.path == "/_ping":
            self.answer("OK", "text/plain")
        elif "/containers/json" in self.path:
            self.answer("[]")
        else:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()

    def address_string(self):
        return "unix"

    def log_message(self, *args):
        pass


class UnixServer(socketserver.ThreadingMixIn, socketserver.UnixStreamServer):
    daemon_threads = True


class TcpServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


# The ingest port is bound before the socket appears, which is what the
# caller waits for.
ingest = TcpServer(("127.0.0.1", port), Ingest)
if os.path.exists(docker_socket):
    os.unlink(docker_socket)
engine = UnixServer(docker_socket, Engine)
threading.Thread(target=engine.serve_forever, daemon=True).start()
ingest.serve_forever()
