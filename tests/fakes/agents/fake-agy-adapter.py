#!/usr/bin/env python3
"""A stand-in for Antigravity's protocol adapter during a Google sign-in.

It prints the sign-in address on standard error (as the adapter does with NO_BROWSER=1), then
answers "initialize" and "authenticate" requests read as JSON lines from standard input. Before
each reply it sends a request of its own that carries the same id, which a client must not take
for the reply. The file "mode" in the working folder picks the authenticate answer: "ok" (the
default), "denied" (an error with a message), "code" (an error without one) or "silent" (no
answer at all). It writes the environment's NO_BROWSER into "no-browser" there.
"""
import json
import os
import sys

mode = "ok"
if os.path.exists("mode"):
    with open("mode") as f:
        mode = f.read().strip()
with open("no-browser", "w") as f:
    f.write(os.environ.get("NO_BROWSER", ""))

print("Starting the sign-in.", file=sys.stderr, flush=True)
print("Open https://accounts.google.com/o/oauth2/auth?client=agy&state=x1 to sign in", file=sys.stderr, flush=True)


def send(message):
    sys.stdout.write(json.dumps(message) + "\n")
    sys.stdout.flush()


for line in sys.stdin:
    request = json.loads(line)
    rid = request.get("id")
    send({"jsonrpc": "2.0", "id": rid, "method": "session/notice", "params": {}})
    sys.stdout.write("not json\n")
    if request.get("method") == "initialize":
        send({"jsonrpc": "2.0", "id": rid, "result": {"protocolVersion": 1}})
    elif request.get("method") == "authenticate":
        if mode == "silent":
            continue
        if mode == "denied":
            send({"jsonrpc": "2.0", "id": rid, "error": {"code": -32000, "message": "denied"}})
        elif mode == "code":
            send({"jsonrpc": "2.0", "id": rid, "error": {"code": 1}})
        else:
            send({"jsonrpc": "2.0", "id": rid, "result": {}})
