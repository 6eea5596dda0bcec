#!/usr/bin/env python3
"""Serves a release folder on 127.0.0.1 for the demo and the end-to-end tests.

GET with single open-ended or closed byte ranges (206, 416), nothing else. Faults are
opt-in: --rate slows every body (bytes per second), --stall-once PATH stalls the first
answer for that path after half its body, --status-once PATH:CODE answers the first
request for PATH with CODE. Every request is appended to --record as one JSON line.
The chosen port is printed on the first line of standard output once the server listens.
"""
import argparse
import json
import os
import re
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CHUNK = 16 * 1024


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "TalvoReleaseServer/1"

    def log_message(self, fmt, *args):  # keep the test output quiet
        pass

    def record(self, status):
        if not self.server.args.record:
            return
        entry = {"path": self.path, "range": self.headers.get("Range"), "status": status,
                 "userAgent": self.headers.get("User-Agent"), "via": self.headers.get("Via")}
        with self.server.lock, open(self.server.args.record, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")

    def take_once(self, table):
        with self.server.lock:
            return table.pop(self.path, None)

    def send_plain(self, status):
        self.record(status)
        self.send_response(status)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):
        status = self.take_once(self.server.status_once)
        if status is not None:
            self.send_plain(status)
            return
        root = os.path.realpath(self.server.args.root)
        target = os.path.realpath(os.path.join(root, self.path.split("?", 1)[0].lstrip("/")))
        if not target.startswith(root + os.sep) or not os.path.isfile(target):
            self.send_plain(404)
            return
        size = os.path.getsize(target)
        first, last, status = 0, size - 1, 200
        header = self.headers.get("Range")
        if header:
            m = re.fullmatch(r"bytes=(\d+)-(\d*)", header.strip())
            if not m or int(m.group(1)) >= size:
                self.record(416)
                self.send_response(416)
                self.send_header("Content-Range", f"bytes */{size}")
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            first = int(m.group(1))
            last = min(int(m.group(2)), size - 1) if m.group(2) else size - 1
            status = 206
        self.record(status)
        self.send_response(status)
        self.send_header("Content-Length", str(last - first + 1))
        if status == 206:
            self.send_header("Content-Range", f"bytes {first}-{last}/{size}")
        self.end_headers()
        stall = self.take_once(self.server.stall_once)
        stall_at = first + (last - first + 1) // 2 if stall else None
        rate = self.server.args.rate
        with open(target, "rb") as f:
            f.seek(first)
            position = first
            while position <= last:
                if stall_at is not None and position >= stall_at:
                    time.sleep(self.server.args.stall_seconds)
                    return
                data = f.read(min(CHUNK, last - position + 1))
                if not data:
                    return
                try:
                    self.wfile.write(data)
                    self.wfile.flush()
                except (BrokenPipeError, ConnectionResetError):
                    return
                position += len(data)
                if rate:
                    time.sleep(len(data) / rate)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--rate", type=float, default=0)
    parser.add_argument("--record")
    parser.add_argument("--stall-once", action="append", default=[])
    parser.add_argument("--stall-seconds", type=float, default=3600)
    parser.add_argument("--status-once", action="append", default=[])
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    server.args = args
    server.lock = threading.Lock()
    server.stall_once = {p: True for p in args.stall_once}
    server.status_once = {p.rsplit(":", 1)[0]: int(p.rsplit(":", 1)[1]) for p in args.status_once}
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
