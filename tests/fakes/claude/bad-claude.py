#!/usr/bin/env python3
# Stands in for Claude Code where the real one can't be made to misbehave: reads stream-json on
# standard input and, for the first user line, writes a line that is not JSON, an overlong line,
# an event for a tool nobody knows, lines that are not UTF-8, a flood on standard error, and then
# a result without usage. Exits when its input ends.
import sys

out = sys.stdout.buffer
err = sys.stderr.buffer
for line in sys.stdin.buffer:
    if b'"type":"user"' not in line:
        continue
    out.write(b'this is not json\n')
    out.write(b'{"type":"assistant","message":{"content":[{"type":"text","text":"' + b'x' * (33 * 1024 * 1024) + b'"}]}}\n')
    out.write(b'{"type":"assistant","message":{"content":[{"type":"tool_use","id":"z1","name":"Zap","input":{"a":1}}]}}\n')
    out.write(b'{"type":"assistant","message":{"content":[{"type":"text","text":"caf\xe9"}]}}\n')
    out.write(b'{"type":"mystery_event","x":1}\n')
    out.flush()
    for _ in range(2000):
        err.write(b'e' * 1024 + b'\n')
    err.flush()
    out.write(b'{"type":"result","subtype":"success","is_error":false,"result":"Fine.","session_id":"fake-session"}\n')
    out.flush()
