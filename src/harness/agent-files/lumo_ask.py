#!/usr/bin/env python3
"""lumo_ask: asks the user in Lumo's ask window and prints the answer.

    lumo_ask.py '<questions-json>'   (or '@<file>', or the JSON on standard input)

Waits for the user; gives up only when Lumo never takes the question up or the process that
ran this one has gone.
"""

import json
import os
import sys

# The channel module beside this script, wherever it is run from; no bytecode cache is left in
# the helper tools folder, which holds only Lumo's own files.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lumo_channel import (out, err, env_text, session_name, send, caller_gone_check, remove, wait_for_answer,
                          stop_on_terminate, NO_LUMO_DIR)


def main(args):
    if not env_text("LUMO_DIR"):
        err(NO_LUMO_DIR)
        return 1
    caller_gone = caller_gone_check()
    if not args or args[0] == "-":
        text = sys.stdin.buffer.read().decode("utf-8", "replace")
    elif args[0].startswith("@"):
        try:
            with open(args[0][1:], "rb") as source:
                text = source.read().decode("utf-8", "replace")
        except OSError as error:
            err("can't read the questions: %s: %s\n" % (args[0][1:], error.strerror))
            return 1
    else:
        text = args[0]
    if text.startswith("\ufeff"):
        text = text[1:]
    try:
        request = json.loads(text)
    except ValueError as error:
        err("invalid questions JSON: %s\n" % error)
        return 1
    if not isinstance(request, dict):
        err("invalid questions JSON: not an object\n")
        return 1
    request["type"] = "ask"
    request["session"] = session_name()
    try:
        sent, answer = send(request)
    except OSError as error:
        err("can't write the question: %s\n" % error)
        return 1
    text, why = None, "gone"
    try:
        text, why = wait_for_answer(sent, answer, caller_gone)
    finally:
        if text is None and why != "untaken":
            remove(sent)
    if text is None:
        if why == "untaken":
            err("Lumo didn't take the question up — is it running with this project open?\n")
        return 1
    out(text)
    return 0


if __name__ == "__main__":
    stop_on_terminate()
    sys.exit(main(sys.argv[1:]))
