#!/usr/bin/env python3
"""A distant, thin-piped origin for bench/hlsdl_bench.sh: serves one directory over HTTP/1.1
(keep-alive), waits LATENCY_MS before every answer and sends each body at most RATE bytes a
second per connection, as a far CDN edge does. Standard library only.

    PORT=8080 DIR=/media LATENCY_MS=60 RATE=2097152 python3 bench/slow_origin.py
"""
import http.server
import os
import socketserver
import time

ROOT = os.environ["DIR"]
LATENCY = int(os.environ.get("LATENCY_MS", "60")) / 1000.0
RATE = int(os.environ.get("RATE", "0"))  # bytes per second per connection; 0: no cap
SLICE_SECONDS = 0.02

TYPES = {".m3u8": "application/vnd.apple.mpegurl", ".ts": "video/mp2t", ".m4s": "video/iso.segment",
         ".mp4": "video/mp4", ".key": "application/octet-stream"}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        time.sleep(LATENCY)
        path = os.path.normpath(os.path.join(ROOT, self.path.split("?", 1)[0].lstrip("/")))
        if not path.startswith(os.path.normpath(ROOT)) or not os.path.isfile(path):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(path, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", TYPES.get(os.path.splitext(path)[1], "application/octet-stream"))
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if RATE <= 0:
            self.wfile.write(body)
            return
        # Slices on a fixed clock, so the cap holds however long each write takes.
        step = max(1, int(RATE * SLICE_SECONDS))
        start = time.monotonic()
        for i, at in enumerate(range(0, len(body), step)):
            due = start + i * SLICE_SECONDS
            now = time.monotonic()
            if due > now:
                time.sleep(due - now)
            self.wfile.write(body[at:at + step])


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64


if __name__ == "__main__":
    Server(("127.0.0.1", int(os.environ["PORT"])), Handler).serve_forever()
