#!/usr/bin/env python3
"""lumo_channel: the request channel the helper scripts beside it share with Lumo.

A request is a JSON file in "$LUMO_DIR/req"; Lumo answers with "<id>.answer.json" beside it.
"""

import json
import os
import re
import signal
import stat
import sys
import time
import uuid

POLL = 0.2
UNTAKEN_LIMIT = 60.0  # seconds: a request Lumo has not taken up by then never will be


def out(text):
    sys.stdout.buffer.write(text.encode("utf-8", "replace"))
    sys.stdout.buffer.flush()


def err(text):
    sys.stderr.buffer.write(text.encode("utf-8", "replace"))
    sys.stderr.buffer.flush()


def env_text(name):
    value = os.environ.get(name)
    if not value:
        return None
    try:
        value.encode("utf-8")
    except UnicodeEncodeError:
        return None
    return value


def session_name():
    folder = (env_text("LUMO_SESSION_DIR") or "").rstrip("/\\")
    name = re.split(r"[/\\]", folder)[-1]
    return name if re.fullmatch(r"[A-Za-z0-9_-]{1,128}", name) else ""


def make_private_dirs(folder):
    missing = []
    while folder and not os.path.isdir(folder):
        missing.append(folder)
        parent = os.path.dirname(folder)
        if parent == folder:
            break
        folder = parent
    for path in reversed(missing):
        try:
            os.mkdir(path, 0o700)
        except FileExistsError:
            pass


def own_private_folder(folder):
    """Makes the folder when it is missing; an existing one, also behind a link, must belong to
    this user, and is made private (0700). Lumo reads requests only from such a folder, and a
    request is never written where another user could read it or answer it (PermissionError)."""
    make_private_dirs(folder)
    fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | getattr(os, "O_CLOEXEC", 0))
    try:
        st = os.fstat(fd)
        if st.st_uid != os.geteuid():
            raise PermissionError("%s belongs to another user (uid %d), so others could read or change it"
                                  % (folder, st.st_uid))
        if stat.S_IMODE(st.st_mode) != 0o700:
            os.fchmod(fd, 0o700)
    finally:
        os.close(fd)


def send(request, temp_suffix=".json.tmp"):
    """Writes the request under a temporary name and renames it to "<id>.json", so Lumo never
    sees half a request. Gives the request's path and the path of Lumo's answer."""
    folder = os.path.join(env_text("LUMO_DIR"), "req")
    own_private_folder(folder)
    rid = uuid.uuid4().hex
    temp = os.path.join(folder, rid + temp_suffix)
    with open(temp, "w", encoding="utf-8") as target:
        target.write(json.dumps(request, ensure_ascii=False, separators=(",", ":")))
    final = os.path.join(folder, rid + ".json")
    os.replace(temp, final)
    return final, os.path.join(folder, rid + ".answer.json")


def proc_start_time(pid):
    try:
        with open("/proc/%d/stat" % pid, "rb") as stat:
            fields = stat.read().rsplit(b")", 1)[1].split()
        return fields[19], int(fields[1])
    except (OSError, IndexError, ValueError):
        return None, None


def caller_gone_check():
    """True once the process that ran this one, or any process above it, has ended: nobody is
    left to take the answer."""
    parent, chain, pid = os.getppid(), [], os.getppid()
    while pid > 1:
        started, next_pid = proc_start_time(pid)
        if started is None:
            break
        chain.append((pid, started))
        pid = next_pid
    return lambda: os.getppid() != parent or any(proc_start_time(p)[0] != s for p, s in chain)


def read_answer(path):
    try:
        with open(path, "rb") as answer:
            text = answer.read().decode("utf-8", "replace")
        value = json.loads(text)
    except (OSError, ValueError):
        return None  # missing, or caught half written: read again at the next poll
    if isinstance(value, (int, float)) and not isinstance(value, bool):
        return None  # a cut-off number still parses
    return text


def remove(path):
    try:
        os.remove(path)
        return True
    except OSError:
        return False


def wait_for_answer(request, answer, caller_gone, limit=None, poll=POLL, ended=lambda: False):
    """Polls for Lumo's answer. Gives (text, None), or (None, why) with why one of "deadline",
    "gone" (the caller or the client has gone) or "untaken" (a wait without a limit whose request
    Lumo never took up; the request is withdrawn)."""
    started, taken = time.monotonic(), False
    while True:
        text = read_answer(answer)
        if text is not None and remove(answer):
            return text, None
        now = time.monotonic()
        if limit is not None and now - started >= limit:
            return None, "deadline"
        if ended() or caller_gone():
            return None, "gone"
        if limit is None and not taken:
            if not os.path.exists(request):
                taken = True
            elif now - started >= UNTAKEN_LIMIT and remove(request):
                return None, "untaken"
        time.sleep(poll)


def exchange(request, limit):
    """Sends the request and waits up to `limit` seconds for Lumo's answer. Gives the answer's
    text, or None when none came (the request is then withdrawn, so Lumo never acts on it late).
    Raises OSError when the request can't be written."""
    caller_gone = caller_gone_check()
    sent, answer = send(request)
    text = None
    try:
        text, _why = wait_for_answer(sent, answer, caller_gone, limit)
    finally:
        if text is None:
            remove(sent)
    return text


def stop_on_terminate():
    def stop(_signal, _frame):
        sys.exit(1)

    signal.signal(signal.SIGTERM, stop)


NO_LUMO_DIR = "LUMO_DIR not set — not in a Lumo session.\n"
