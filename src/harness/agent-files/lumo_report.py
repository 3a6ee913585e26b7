#!/usr/bin/env python3
"""lumo_report: one line to the user without stopping.

    lumo_report.py [blocked|result|progress] "<text>"   (or the text on standard input)

`blocked` and `result` are spoken, `progress` is only shown. At most 300 characters.
"""

import os
import sys

# The channel module beside this script, wherever it is run from; no bytecode cache is left in
# the helper tools folder, which holds only Lumo's own files.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lumo_channel import out, err, env_text, session_name, send, NO_LUMO_DIR


def main(args):
    if not env_text("LUMO_DIR"):
        err(NO_LUMO_DIR)
        return 1
    kind = "result"
    if args and args[0] in ("blocked", "result", "progress"):
        kind, args = args[0], args[1:]
    text = " ".join(args).strip()
    if not text and not sys.stdin.isatty():
        text = sys.stdin.buffer.read().decode("utf-8", "replace").lstrip("\ufeff").strip()
    if not text:
        err("nothing to report\n")
        return 1
    if len(text) > 300:
        text = text[:297] + "…"
    try:
        send({"type": "report", "kind": kind, "text": text, "session": session_name()}, ".tmp")
    except OSError as error:
        err("can't write the report: %s\n" % error)
        return 1
    out("reported\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
