#!/usr/bin/env python3
"""A web site for link icon tests: serves the routes of a JSON file on loopback.

Each route maps a path to {"status", "body" (text), "body_hex", "repeat" (the body that many
times), "location", "delay" (seconds before answering), "length" (a Content-Length to state: a
larger one than the body's cuts the body off, as the connection closes after it), "no_length"
(true: no Content-Length at all)}.
Prints "port <n>" once it listens. GET /_fake/requests answers the paths asked so far.
"""
import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

routes = json.load(open(sys.argv[1]))
seen = []
lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path == "/_fake/requests":
            with lock:
                body = json.dumps(seen).encode()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        with lock:
            seen.append(self.path)
        route = routes.get(self.path, {"status": 404})
        time.sleep(route.get("delay", 0))
        body = bytes.fromhex(route["body_hex"]) if "body_hex" in route else route.get("body", "").encode()
        body *= route.get("repeat", 1)
        self.send_response(route.get("status", 200))
        if "location" in route:
            self.send_header("Location", route["location"].replace("{port}", str(self.server.server_port)))
        if not route.get("no_length"):
            self.send_header("Content-Length", str(route.get("length", len(body))))
        self.end_headers()
        try:
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(f"port {server.server_port}", flush=True)
server.serve_forever()
