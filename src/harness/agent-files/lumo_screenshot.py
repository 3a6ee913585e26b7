#!/usr/bin/env python3
"""lumo_screenshot: Lumo captures the screen and this prints the image paths, one per line."""

import json
import os
import sys

# The channel module beside this script, wherever it is run from; no bytecode cache is left in
# the helper tools folder, which holds only Lumo's own files.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lumo_channel import (out, err, env_text, send, caller_gone_check, wait_for_answer, stop_on_terminate,
                          NO_LUMO_DIR)


DEADLINE = 30.0
SCREENSHOT_POLL = 0.15


def main(_args):
    if not env_text("LUMO_DIR"):
        err(NO_LUMO_DIR)
        return 1
    caller_gone = caller_gone_check()
    try:
        sent, answer = send({"type": "screenshot"})
    except OSError as error:
        err("can't write the request: %s\n" % error)
        return 1
    text, _why = wait_for_answer(sent, answer, caller_gone, DEADLINE, SCREENSHOT_POLL)
    if text is None:
        # The request stays: Lumo may still capture and answer.
        err("timed out waiting for Lumo to capture.\n")
        return 1
    value = json.loads(text)
    if isinstance(value, dict):
        paths = value.get("paths")
        if isinstance(paths, list) and paths:
            out("".join((p if isinstance(p, str) else json.dumps(p)) + "\n" for p in paths))
            return 0
        if "error" in value:
            error = value["error"]
            err((error if isinstance(error, str) else json.dumps(error)) + "\n")
            return 1
    err("no screenshot\n")
    return 1


if __name__ == "__main__":
    stop_on_terminate()
    sys.exit(main(sys.argv[1:]))
