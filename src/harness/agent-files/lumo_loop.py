#!/usr/bin/env python3
"""lumo_loop: Lumo repeats a prompt in this chat on a schedule.

    lumo_loop.py start <interval> "<prompt>" [--times N] | stop | list

Prints Lumo's answer (waits up to 20 s).
"""

import os
import sys

# The channel module beside this script, wherever it is run from; no bytecode cache is left in
# the helper tools folder, which holds only Lumo's own files.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lumo_channel import out, err, env_text, session_name, exchange, stop_on_terminate, NO_LUMO_DIR


DEADLINE = 20.0


def main(args):
    if not env_text("LUMO_DIR"):
        err(NO_LUMO_DIR)
        return 1
    action = args[0] if args else "list"
    request = {"type": "loop", "action": action}
    if action == "start":
        rest, times = args[1:], None
        if "--times" in rest:
            at = rest.index("--times")
            try:
                times = int(rest[at + 1].strip())
            except (IndexError, ValueError):
                err("--times needs a number\n")
                return 1
            del rest[at:at + 2]
        if len(rest) < 2:
            err('usage: lumo_loop.py start <interval> "<prompt>" [--times N]\n')
            return 1
        request["every"] = rest[0]
        request["prompt"] = " ".join(rest[1:]).strip()
        request["times"] = times
    elif action not in ("stop", "list"):
        err("action: start | stop | list\n")
        return 1
    request["session"] = session_name()
    try:
        text = exchange(request, DEADLINE)
    except OSError as error:
        err("can't write the request: %s\n" % error)
        return 1
    if text is None:
        err("Lumo didn't answer — the loop was not changed.\n")
        return 1
    out(text + "\n")
    return 0


if __name__ == "__main__":
    stop_on_terminate()
    sys.exit(main(sys.argv[1:]))
