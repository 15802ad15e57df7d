#!/usr/bin/env python3
"""Loopback release server of the sandbox: the three kinds of endpoint the setup talks to.

  API host   GET /repos/OWNER/REPO/contents/PATH?ref=main
             answers the raw bytes only when asked with "Accept: application/vnd.github.raw",
             and a JSON description of the file otherwise.
  raw host   GET /OWNER/REPO/main/PATH[?t=...]    the file's bytes; the query is ignored.
  web host   GET /ACCOUNT/llvm-mingw/releases/download/TAG/NAME
             answers 302 to /objects/NAME first, which then serves the file.

Files come from ROOT/repo (the repository's main branch) and ROOT/releases (release assets).
Each host listens on its own port of localhost, over HTTPS with the certificate given (made
for the DNS name localhost by a throwaway CA), or plain HTTP with --plain.
Files are served with an ETag and "Accept-Ranges: bytes", and a "Range: bytes=S-" request
gets the rest from S (206) unless its If-Range names another ETag.
Every request is appended to ROOT/requests.log as
"host-kind METHOD target | accept | agent | range".
A file named NAME in ROOT/gates holds every download of a file NAME until it is removed;
one named NAME.half holds it after the first half of the body, having written
NAME.half.reached, so that a setup can be ended in the middle of that download.

Usage: release_server.py ROOT --api PORT --web PORT --raw PORT --owner O --repo R
                         --account A [--cert PEM --key PEM | --plain] [--ready FILE]
"""
import argparse
import json
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit


def wait_at_gate(root, name):
    """Holds a download while ROOT/gates/NAME exists, after writing ROOT/gates/NAME.reached:
    the full-disk tests fill the drive at that moment, then remove the gate."""
    gate = os.path.join(root, "gates", name)
    if not os.path.exists(gate):
        return
    open(gate + ".reached", "w").close()
    deadline = time.monotonic() + 120
    while os.path.exists(gate) and time.monotonic() < deadline:
        time.sleep(0.02)




def make_handler(kind, args, log_lock, ssl_context):
    root = args.root

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        # A client that stops mid-way (a setup ended during a download) frees its thread.
        timeout = 60

        def setup(self):
            # The handshake runs on the connection's own thread: done by the listening
            # socket, one client that never finishes it would stall every other client.
            if ssl_context is not None:
                self.request.settimeout(self.timeout)
                self.request = ssl_context.wrap_socket(self.request, server_side=True)
            super().setup()

        def log_message(self, fmt, *a):  # quiet; requests go to requests.log
            pass

        def record(self):
            with log_lock, open(os.path.join(root, "requests.log"), "a", encoding="utf-8") as f:
                f.write("%s %s %s | %s | %s | %s\n" % (kind, self.command, self.path,
                                                        self.headers.get("Accept", ""),
                                                        self.headers.get("User-Agent", ""),
                                                        self.headers.get("Range", "")))

        def send_file(self, path):
            if not os.path.isfile(path):
                return self.send_bytes(404, b"not found\n", "text/plain")
            name = os.path.basename(path)
            wait_at_gate(root, name)
            size = os.path.getsize(path)
            etag = '"%d-%d"' % (size, os.stat(path).st_mtime_ns)
            start = 0
            asked = self.headers.get("Range", "")
            if asked.startswith("bytes=") and asked.endswith("-") and \
                    self.headers.get("If-Range", etag) == etag:
                start = int(asked[6:-1])
                if start >= size:
                    return self.send_bytes(416, b"", "text/plain",
                                           [("Content-Range", "bytes */%d" % size)])
            self.send_response(206 if start else 200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(size - start))
            self.send_header("ETag", etag)
            self.send_header("Accept-Ranges", "bytes")
            if start:
                self.send_header("Content-Range", "bytes %d-%d/%d" % (start, size - 1, size))
            self.end_headers()
            half = size // 2
            with open(path, "rb") as f:
                f.seek(start)
                offset = start
                while offset < size:
                    # The half gate holds the body at its middle.
                    stop = half if offset < half else size
                    chunk = f.read(min(1 << 20, stop - offset))
                    if not chunk:
                        break
                    self.wfile.write(chunk)
                    offset += len(chunk)
                    if offset == half:
                        self.wfile.flush()
                        wait_at_gate(root, name + ".half")

        def send_bytes(self, status, body, ctype, extra=()):
            self.send_response(status)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(body)))
            for k, v in extra:
                self.send_header(k, v)
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            self.record()
            parts = urlsplit(self.path)
            segs = [s for s in parts.path.split("/") if s]
            if kind == "api":
                # /repos/OWNER/REPO/contents/PATH
                if len(segs) >= 5 and segs[0] == "repos" and segs[1] == args.owner and \
                        segs[2] == args.repo and segs[3] == "contents":
                    rel = "/".join(segs[4:])
                    path = os.path.join(root, "repo", *segs[4:])
                    if self.headers.get("Accept", "") == "application/vnd.github.raw":
                        return self.send_file(path)
                    if os.path.isfile(path):
                        desc = {"type": "file", "name": segs[-1], "path": rel,
                                "size": os.path.getsize(path), "encoding": "base64"}
                        return self.send_bytes(200, json.dumps(desc).encode(), "application/json")
                return self.send_bytes(404, b'{"message": "Not Found"}', "application/json")
            if kind == "raw":
                if len(segs) >= 4 and segs[0] == args.owner and segs[1] == args.repo and segs[2] == "main":
                    return self.send_file(os.path.join(root, "repo", *segs[3:]))
                return self.send_bytes(404, b"404: Not Found", "text/plain")
            # web host: a release download answers with a redirect first
            if len(segs) == 6 and segs[0] == args.account and segs[2] == "releases" and segs[3] == "download":
                return self.send_bytes(302, b"", "text/html", [("Location", "/objects/" + segs[5])])
            if len(segs) == 2 and segs[0] == "objects":
                return self.send_file(os.path.join(root, "releases", segs[1]))
            return self.send_bytes(404, b"Not Found", "text/plain")

    return Handler


def main():
    p = argparse.ArgumentParser()
    p.add_argument("root")
    p.add_argument("--api", type=int, required=True)
    p.add_argument("--web", type=int, required=True)
    p.add_argument("--raw", type=int, required=True)
    p.add_argument("--owner", required=True)
    p.add_argument("--repo", required=True)
    p.add_argument("--account", required=True)
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--plain", action="store_true")
    p.add_argument("--ready")
    args = p.parse_args()

    ctx = None
    if not args.plain:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
    lock = threading.Lock()
    servers = []
    for kind, port in (("api", args.api), ("web", args.web), ("raw", args.raw)):
        httpd = ThreadingHTTPServer(("127.0.0.1", port), make_handler(kind, args, lock, ctx))
        httpd.daemon_threads = True
        servers.append(httpd)
    threads = [threading.Thread(target=s.serve_forever, daemon=True) for s in servers]
    for t in threads:
        t.start()
    if args.ready:
        with open(args.ready, "w") as f:
            f.write(str(os.getpid()))
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass
    for s in servers:
        s.shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main())
