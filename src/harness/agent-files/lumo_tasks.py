#!/usr/bin/env python3
"""lumo_tasks: keep this session's task list for Lumo, without editing JSON.

    lumo_tasks.py plan "Read the code" "Fix the bug" "Run the tests"
    lumo_tasks.py start 2        # step 2 is in progress
    lumo_tasks.py done 2         # step 2 is finished
    lumo_tasks.py add "Update the docs"
    lumo_tasks.py list

Steps are numbered from 1 (a word from the title works too). Every command prints the list,
so you always see the numbers. The list is $LUMO_SESSION_DIR/tasks.json; Lumo's Tasks panel
and the Hub show it live. `plan` adds steps after the ones still open; when every step is
already done it starts a new list.
"""
import fcntl
import json
import os
import re
import sys
import time

# The channel module beside this script, wherever it is run from; no bytecode cache is left in
# the helper tools folder, which holds only Lumo's own files.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lumo_channel import out, err, env_text, session_name

LOCK_WAIT = 10.0  # seconds; Lumo and the other helpers hold the list's lock only briefly


def member_text(task, name):
    value = task.get(name) if isinstance(task, dict) else None
    if value is None:
        return ""
    return value if isinstance(value, str) else json.dumps(value, ensure_ascii=False, separators=(",", ":"))


def status_of(task):
    status = task.get("status") if isinstance(task, dict) else None
    return status if isinstance(status, str) else "pending"


def show(tasks):
    if not tasks:
        out("(no tasks)\n")
        return
    marks = {"done": "x", "ongoing": ">"}
    for n, task in enumerate(tasks, 1):
        out("%d. [%s] %s\n" % (n, marks.get(status_of(task), " "), member_text(task, "title")))


def task_id(title, used):
    slug = re.sub(r"[^a-z0-9]+", "-", title.lower()).strip("-")[:40] or "task"
    candidate, n = slug, 2
    while candidate in used:
        candidate, n = "%s-%d" % (slug, n), n + 1
    return candidate


def select_step(tasks, ref):
    if ref.isdigit() and ref.isascii():
        n = int(ref)
        return n - 1 if 1 <= n <= len(tasks) else None
    found = [i for i, task in enumerate(tasks) if ref.lower() in member_text(task, "title").lower()]
    return found[0] if len(found) == 1 else None


def quoted(text):
    quote = '"' if "'" in text and '"' not in text else "'"
    escaped = text.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n").replace("\r", "\\r")
    return quote + escaped.replace(quote, "\\" + quote) + quote


def read_list(path):
    """The list, and whether the file holds something that is not a list (set aside before a
    write, never overwritten)."""
    try:
        with open(path, "rb") as source:
            data = source.read()
    except FileNotFoundError:
        return [], False
    except OSError:
        return [], False
    try:
        value = json.loads(data.decode("utf-8").lstrip("\ufeff")) if data.strip() else []
    except ValueError:
        return [], True
    return (value, False) if isinstance(value, list) else ([], True)


def locked(path):
    """The list's lock, shared with Lumo and the helper program: "<file>.lock" beside it."""
    fd = os.open(path + ".lock", os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
    deadline = time.monotonic() + LOCK_WAIT
    while True:
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return fd
        except BlockingIOError:
            if time.monotonic() >= deadline:
                os.close(fd)
                raise TimeoutError("%s is busy (another Lumo or helper holds it)" % path)
            time.sleep(0.01)


def write_list(path, tasks):
    temp = os.path.join(os.path.dirname(path), "tasks.json.tmp")
    fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8") as target:
        target.write(json.dumps(tasks, ensure_ascii=False, indent=2))
        target.flush()
        os.fsync(target.fileno())
    os.replace(temp, path)


def main(args):
    if not args or args[0] in ("-h", "--help"):
        out(__doc__.strip() + "\n")
        return 0
    session = env_text("LUMO_SESSION_DIR")
    folder = session or env_text("LUMO_DIR")
    if not folder:
        err("Not in a Lumo session (LUMO_SESSION_DIR unset).\n")
        return 2
    if session and not session_name():
        err("LUMO_SESSION_DIR doesn't name a Lumo chat folder.\n")
        return 2
    path = os.path.join(folder, "tasks.json")
    command = args[0]
    if command == "list":
        show(read_list(path)[0])
        return 0
    adds, marks = command in ("plan", "add"), command in ("start", "done")
    if not adds and not marks:
        err("Unknown command %s (plan, start, done, add, list)\n" % quoted(command))
        return 2
    if adds and len(args) < 2:
        err("%s needs at least one step title\n" % command)
        return 2
    if marks and len(args) != 2:
        err("%s needs one step number\n" % command)
        return 2
    try:
        os.makedirs(folder, 0o700, exist_ok=True)
        lock = locked(path)
    except TimeoutError as error:
        err("%s; try again\n" % error)
        return 1
    except OSError:
        err("couldn't write %s\n" % path)
        return 1
    try:
        tasks, broken = read_list(path)
        if adds:
            if command == "plan" and tasks and all(status_of(t) == "done" for t in tasks):
                tasks = []
            used = {member_text(t, "id") for t in tasks}
            for title in (a.strip() for a in args[1:]):
                if title:
                    ident = task_id(title, used)
                    used.add(ident)
                    tasks.append({"id": ident, "title": title, "status": "pending"})
        else:
            step = select_step(tasks, args[1])
            if step is None:
                err("No single step matches %s:\n" % quoted(args[1]))
                show(tasks)
                return 2
            task = tasks[step]
            if isinstance(task, dict):
                if command == "start":
                    task["status"] = "ongoing"
                    task.pop("done_at", None)
                else:
                    task["status"] = "done"
                    task["done_at"] = int(time.time() * 1000)
        try:
            if broken:
                os.replace(path, "%s.bad-%d" % (path, int(time.time() * 1000)))
            write_list(path, tasks)
        except OSError:
            err("couldn't write %s\n" % path)
            return 1
    finally:
        os.close(lock)
    show(tasks)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
