#!/usr/bin/env python3
"""lumo_handoff: a chained task: tell Lumo your step is finished (or blocked, or found problems).

    lumo_handoff.py <chain-id> done <<'EOF'
    <a note for the next step: what you did, where things are, what it must know>
    EOF
    lumo_handoff.py <chain-id> blocked "why — what the user must do"
    lumo_handoff.py <chain-id> problems "what you found that the user must decide on"

Run it only when your part is complete; then end your turn. Prints Lumo's answer (waits up to
20 s).
"""

import json
import os
import sys

# The channel module beside this script, wherever it is run from; no bytecode cache is left in
# the helper tools folder, which holds only Lumo's own files.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lumo_channel import out, err, env_text, session_name, exchange, stop_on_terminate, NO_LUMO_DIR


DEADLINE = 20.0
NOTE_LIMIT = 20000


def main(args):
    if not env_text("LUMO_DIR"):
        err(NO_LUMO_DIR)
        return 1
    if len(args) < 2 or args[1] not in ("done", "blocked", "problems"):
        err(__doc__.strip() + "\n")
        return 2
    note = " ".join(args[2:]).strip()
    if not note and not sys.stdin.isatty():
        note = sys.stdin.buffer.read().decode("utf-8", "replace").lstrip("\ufeff").strip()
    if not note:
        err("a note is needed (what the next step must know, or why you stopped)\n")
        return 1
    request = {"type": "handoff", "chain": args[0], "status": args[1], "note": note[:NOTE_LIMIT],
               "session": session_name()}
    try:
        text = exchange(request, DEADLINE)
    except OSError as error:
        err("can't write the hand-over: %s\n" % error)
        return 1
    if text is None:
        err("Lumo didn't answer — nothing was handed over.\n")
        return 1
    value = json.loads(text)
    value = value if isinstance(value, dict) else {}
    if value.get("error"):
        error = value["error"]
        err((error if isinstance(error, str) else json.dumps(error, ensure_ascii=False)) + "\n")
        return 1
    said = value.get("text")
    out((said if isinstance(said, str) else json.dumps(said, ensure_ascii=False)) + "\n" if said else
        "Lumo has it.\n")
    return 0


if __name__ == "__main__":
    stop_on_terminate()
    sys.exit(main(sys.argv[1:]))
