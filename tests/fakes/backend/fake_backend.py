#!/usr/bin/env python3
"""A fake of Lumo's server for the backend client's tests: the /v1/ paths (and the sign-in page)
on a loopback address, answered from a scenario file.

    fake_backend.py SCENARIO [--host 127.0.0.1] [--port 0]

Prints "port <n>" on standard output once it listens (the port the system gave, unless --port names
one). The scenario is a JSON object:

    {"routes": {"POST /v1/auth/refresh": [REPLY, ...], "GET /v1/me": [REPLY, ...]},
     "live": {...}}

"live" drives the live voice relay at GET /v1/live (fake_live.py says how). GET /health answers
204 unless the scenario gives it a route.

Every "{{base}}" in the scenario's texts becomes the fake's own address ("http://<host>:<port>") once
it listens, so a reply can point back at the fake (a download's URL) before anyone knows the port.

Each request takes the next reply of its route ("<METHOD> <path with its query>", else "<METHOD>
<path>" when no route names its query); the last reply repeats. A request to no route gets 404. A
REPLY is an object:

    status    the status code (default 200)
    json      a value sent as the JSON body
    text      a body sent as it is
    hold      a gate name: the reply waits until POST /_fake/release?gate=<name>
    hang      true: no answer at all (the client gives up)
    cut_off   true: Content-Length promises 100 bytes more than are sent, then the socket closes
    huge      a byte count: a body of that many bytes (a JSON string), streamed
    file      a file path (relative to the scenario's folder): its bytes are the body, sent as
              "application/octet-stream" unless "content_type" says otherwise
    slow      a time in ms: the body goes out in small pieces spread over that time
    redirect  a URL: the reply is a 302 (or "status") with that Location header and no body
    signin_redirect  {"code": C, "state": S}: the sign-in page's answer to
              GET /signin?port=P&state=..&challenge=..: a 302 (or "status") to
              "http://127.0.0.1:P/done?state=<the request's state>&code=C", the way the page sends
              the browser back to the app's loopback listener; "state" (when given) replaces the
              request's state, as a page of another sign-in would. The request's record in
              /_fake/requests gets "signin": {"port", "state", "challenge"} as the page saw them
    headers   an object of further headers to send
    content_type  the Content-Type header (default "application/json")

scenarios/send-check.json scripts the send check's "POST /v1/sendcheck" answers one after another:
a missed send, the same request again, a false status, an empty body, a body that is not JSON and
a missed send for a new chat.

The test drives and inspects it under /_fake/: GET /_fake/requests lists every request seen
outside /_fake/ and the live relay (method, path, headers, body), in arrival order, recorded before
its reply is chosen; POST /_fake/down?ms=N takes the whole server away for N ms (its port refuses
connections, and stays the fake's: nothing else can take it meanwhile); the live relay's controls
are under /_fake/live.
"""
import json
import os
import select
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlencode, urlsplit

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fake_live  # noqa: E402

HANG_LIMIT_S = 300
BASE_PLACEHOLDER = "{{base}}"


def fill_base(value, base):
    """The scenario with every "{{base}}" in its texts replaced by the fake's address."""
    if isinstance(value, str):
        return value.replace(BASE_PLACEHOLDER, base)
    if isinstance(value, list):
        return [fill_base(item, base) for item in value]
    if isinstance(value, dict):
        return {fill_base(key, base): fill_base(item, base) for key, item in value.items()}
    return value


class Fake:
    def __init__(self, scenario):
        self.routes = {key: list(replies) for key, replies in scenario.get("routes", {}).items()}
        self.used = {key: 0 for key in self.routes}
        self.requests = []
        self.lock = threading.Lock()
        self.gates = {}
        self.down_until = 0.0
        self.live = fake_live.Live(self, scenario.get("live", {}))

    def gate(self, name):
        with self.lock:
            return self.gates.setdefault(name, threading.Event())

    def take(self, method, path, headers, body):
        """The reply for a request, and the request's record (in the list /_fake/requests gives)."""
        key = f"{method} {path}"
        record = {"method": method, "path": path, "headers": headers, "body": body}
        with self.lock:
            self.requests.append(record)
            if key not in self.routes and "?" in path:
                bare = f"{method} {urlsplit(path).path}"
                if bare in self.routes:
                    key = bare
            replies = self.routes.get(key)
            if not replies and key == "GET /health":
                return {"status": 204}, record
            if not replies:
                return {"status": 404, "json": {"message": f"no route {key} in the scenario"}}, record
            index = min(self.used[key], len(replies) - 1)
            self.used[key] += 1
            return replies[index], record


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.serve("GET")

    def do_POST(self):
        self.serve("POST")

    def do_DELETE(self):
        self.serve("DELETE")

    def do_PUT(self):
        self.serve("PUT")

    def do_PATCH(self):
        self.serve("PATCH")

    def serve(self, method):
        fake = self.server.fake
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        if self.path.startswith("/_fake/"):
            return self.control(method, fake, body)
        if method == "GET" and urlsplit(self.path).path == "/v1/live":
            return fake.live.serve(self)
        headers = {name: value for name, value in self.headers.items()}
        reply, record = fake.take(method, self.path, headers, body)
        if "hold" in reply:
            fake.gate(reply["hold"]).wait(HANG_LIMIT_S)
        if reply.get("hang"):
            threading.Event().wait(HANG_LIMIT_S)
            self.close_connection = True
            return
        if "redirect" in reply:
            return self.send_redirect(reply)
        if "signin_redirect" in reply:
            return self.send_signin_redirect(fake, reply, record)
        status = reply.get("status", 200)
        if "huge" in reply:
            return self.send_huge(status, int(reply["huge"]))
        content_type = reply.get("content_type", "application/json")
        if "file" in reply:
            path = os.path.join(self.server.scenario_dir, reply["file"])
            with open(path, "rb") as f:
                payload = f.read()
            content_type = reply.get("content_type", "application/octet-stream")
        elif "json" in reply:
            payload = json.dumps(reply["json"]).encode()
        else:
            payload = reply.get("text", "").encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        for name, value in reply.get("headers", {}).items():
            self.send_header(name, str(value))
        if reply.get("cut_off"):
            self.send_header("Content-Length", str(len(payload) + 100))
            self.end_headers()
            self.wfile.write(payload)
            self.wfile.flush()
            self.close_connection = True
            return
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        if "slow" in reply:
            return self.send_slowly(payload, int(reply["slow"]))
        self.wfile.write(payload)

    def send_redirect(self, reply):
        self.send_response(reply.get("status", 302))
        self.send_header("Location", reply["redirect"])
        for name, value in reply.get("headers", {}).items():
            self.send_header(name, str(value))
        self.send_header("Content-Length", "0")
        self.end_headers()

    def send_signin_redirect(self, fake, reply, record):
        """The sign-in page sending the browser back to the listener on the port it was given."""
        query = parse_qs(urlsplit(self.path).query)
        seen = {name: query.get(name, [""])[0] for name in ("port", "state", "challenge")}
        with fake.lock:
            record["signin"] = seen
        answer = reply["signin_redirect"]
        state = answer.get("state", seen["state"])
        location = "http://127.0.0.1:{}/done?{}".format(
            seen["port"], urlencode({"state": state, "code": answer.get("code", "")}))
        return self.send_redirect({"status": reply.get("status", 302), "redirect": location})

    def send_slowly(self, payload, ms):
        """The body in pieces of at most 16 bytes (at least 10 of them), evenly over ms."""
        pieces = max(10, (len(payload) + 15) // 16)
        size = max(1, -(-len(payload) // pieces))
        chunks = [payload[at : at + size] for at in range(0, len(payload), size)] or [b""]
        pause = ms / 1000 / len(chunks)
        try:
            for chunk in chunks:
                time.sleep(pause)
                self.wfile.write(chunk)
                self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def send_huge(self, status, size):
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(size))
        self.end_headers()
        chunk = b"a" * 65536
        try:
            self.wfile.write(b'"')
            left = size - 2
            while left > 0:
                piece = chunk[: min(left, len(chunk))]
                self.wfile.write(piece)
                left -= len(piece)
            self.wfile.write(b'"')
        except (BrokenPipeError, ConnectionResetError):
            pass
        self.close_connection = True

    def control(self, method, fake, body):
        url = urlsplit(self.path)
        content_type = "application/json"
        if url.path.startswith("/_fake/live"):
            status, content_type, payload = fake.live.control(method, url, body)
        elif method == "POST" and url.path == "/_fake/down":
            ms = int(parse_qs(url.query).get("ms", ["1000"])[0])
            with fake.lock:
                fake.down_until = time.monotonic() + ms / 1000
            fake.live.drop_all()
            payload, status = b"{}", 200
        elif method == "GET" and url.path == "/_fake/requests":
            with fake.lock:
                payload = json.dumps(fake.requests).encode()
            status = 200
        elif method == "POST" and url.path == "/_fake/release":
            for name in parse_qs(url.query).get("gate", []):
                fake.gate(name).set()
            payload, status = b"{}", 200
        else:
            payload, status = b'{"message":"no such control"}', 404
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)


def serve(server, fake):
    """serve_forever, but the listening socket stops listening while the server is "down"
    (connections to its port are refused, as when the network is gone) and listens again after.
    The socket keeps its port all the while: it was bound to that port by number, which Linux keeps
    for it when it stops listening, and the holder socket of main() keeps it reserved besides."""
    listening = True
    while True:
        with fake.lock:
            down = time.monotonic() < fake.down_until
        if down and listening:
            server.socket.shutdown(socket.SHUT_RD)
            listening = False
        elif not down and not listening:
            server.socket.listen(server.request_queue_size)
            listening = True
        if not listening:
            time.sleep(0.01)
            continue
        ready, _, _ = select.select([server.socket], [], [], 0.05)
        if ready:
            server._handle_request_noblock()


def main():
    args = sys.argv[1:]
    host, port = "127.0.0.1", 0
    if "--host" in args:
        at = args.index("--host")
        host = args[at + 1]
        del args[at : at + 2]
    if "--port" in args:
        at = args.index("--port")
        port = int(args[at + 1])
        del args[at : at + 2]
    if len(args) != 1:
        sys.exit("usage: fake_backend.py SCENARIO [--host 127.0.0.1] [--port 0]")
    with open(args[0], encoding="utf-8") as f:
        scenario = json.load(f)
    # The port is taken here, once, by a socket that never listens and stays open until the fake
    # ends; the server then binds the same port by number (both allow it with SO_REUSEADDR, which
    # the HTTP server sets), so it can stop and start listening there without ever letting it go.
    holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    holder.bind((host, port))
    port = holder.getsockname()[1]
    server = ThreadingHTTPServer((host, port), Handler)
    server.daemon_threads = True
    server.holder = holder
    server.fake = Fake(fill_base(scenario, f"http://{host}:{port}"))
    server.scenario_dir = os.path.dirname(os.path.abspath(args[0]))
    print(f"port {server.server_address[1]}", flush=True)
    serve(server, server.fake)


if __name__ == "__main__":
    main()
