#!/usr/bin/env python3
"""The desktop shell for real: `lumo` under Xvfb opens its `main` window in WebKitGTK, the page
in it completes a command round trip over the bridge, and a second start of the program hands
over to the running one, which opens the hub window (whose page connects too). Then SIGTERM ends
it cleanly.

Usage: desktop_test.py <lumo program> <LeakSanitizer suppressions>
Exit 0 passed, 1 failed, 77 skipped (no X server or no WebKitGTK at all).
"""
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77
DEADLINE = 90  # seconds for the window's page to come up and answer (ASan builds on a busy machine are slow)


def fail(message, stderr_lines=()):
    print("FAIL: " + message)
    tail = list(stderr_lines)[-40:]
    if tail:
        print("--- lumo's standard error (last lines) ---")
        print("\n".join(tail))
    sys.exit(1)


def reader(stream, lines):
    for raw in iter(stream.readline, b""):
        lines.put(raw.decode("utf-8", "replace").rstrip("\n"))
    lines.put(None)


def wait_for(lines, seen, pattern, deadline):
    """Reads lines until one matches `pattern`; the match, or None at the deadline or the end."""
    regex = re.compile(pattern)
    for line in seen:
        match = regex.search(line)
        if match:
            return match
    while time.monotonic() < deadline:
        try:
            line = lines.get(timeout=0.2)
        except queue.Empty:
            continue
        if line is None:
            return None
        seen.append(line)
        match = regex.search(line)
        if match:
            return match
    return None


def lumo_below(root_pid):
    """The pid of the `lumo` process among the descendants of `root_pid`."""
    parents, names = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{entry}/comm") as f:
                names[int(entry)] = f.read().strip()
        except OSError:
            continue
        parents[int(entry)] = int(fields[1])
    for pid, name in names.items():
        if name != "lumo":
            continue
        ancestor = parents.get(pid)
        while ancestor and ancestor != root_pid:
            ancestor = parents.get(ancestor)
        if ancestor == root_pid:
            return pid
    return None


def main():
    program, suppressions = sys.argv[1], sys.argv[2]
    xvfb_run = shutil.which("xvfb-run")
    if not xvfb_run or not shutil.which("Xvfb"):
        print("SKIP: xvfb-run is not installed")
        return SKIP

    home = tempfile.mkdtemp(prefix="lumo-desktop-home-")
    env = dict(os.environ)
    env.pop("WAYLAND_DISPLAY", None)
    env.pop("DISPLAY", None)
    env.update({
        "HOME": home,
        "XDG_RUNTIME_DIR": os.path.join(home, "runtime"),
        "LUMO_BRIDGE_LOG": "1",
        "LUMO_BRIDGE_PORT": "0",
        # Software rendering only: no GPU in CI.
        "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
        "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
        "LIBGL_ALWAYS_SOFTWARE": "1",
        # Not scanning thread-local storage: LeakSanitizer's tracer crashes on the dynamic TLS of
        # libraries loaded with dlopen (the desktop shell's module brings GTK and WebKit so).
        "LSAN_OPTIONS": f"suppressions={suppressions}:print_suppressions=0:use_tls=0",
        "NO_AT_BRIDGE": "1",
    })
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    # The second start runs in the same X display: xvfb-run's shell starts both.
    script = f'"{program}" & first=$!; echo "display $DISPLAY" >&2; wait $first'
    server = subprocess.Popen([xvfb_run, "-a", "-s", "-screen 0 1280x800x24", "sh", "-c", script],
                              env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
    out_lines, err_lines = queue.Queue(), queue.Queue()
    threading.Thread(target=reader, args=(server.stdout, out_lines), daemon=True).start()
    threading.Thread(target=reader, args=(server.stderr, err_lines), daemon=True).start()
    seen_err, seen_out = [], []
    try:
        deadline = time.monotonic() + DEADLINE
        if not wait_for(out_lines, seen_out, r"^Lumo is running at http://127\.0\.0\.1:\d+/\?token=[0-9a-f]{64}$", deadline):
            if any("could not start" in line or "cannot open display" in line for line in seen_err):
                print("SKIP: no display could be opened: " + " | ".join(seen_err[-3:]))
                return SKIP
            wait_for(err_lines, seen_err, r"$^", time.monotonic() + 1)
            fail("lumo printed no address", seen_err)

        # The desktop shell started (a headless fall-back would say so).
        if wait_for(err_lines, seen_err, r"could not start .*: running headless", time.monotonic() + 0.5):
            print("SKIP: the desktop shell could not start: " + seen_err[-1])
            return SKIP

        # The main window's page loads in WebKitGTK, opens the bridge and gets a reply.
        reply = wait_for(err_lines, seen_err, r"^\[shell\] main (\S+) #\d+: (ok|failed)", deadline)
        if not reply:
            fail("the main window's page completed no command round trip", seen_err)
        print(f"main page: {reply.group(1)} answered ({reply.group(2)})")

        # A second start hands over and exits 0; the running copy opens the hub, whose page connects.
        display = wait_for(err_lines, seen_err, r"^display (\S+)", deadline)
        second_env = dict(env, DISPLAY=display.group(1))
        second = subprocess.run([program, "--login"], env=second_env, capture_output=True, timeout=30)
        if second.returncode != 0:
            fail(f"the second start exited with {second.returncode}: {second.stderr.decode(errors='replace')}", seen_err)
        if not wait_for(err_lines, seen_err, r"^\[shell\] hub page connected", time.monotonic() + 30):
            fail("the hub window's page did not connect after the second start", seen_err)
        print("second start: handed over, hub opened")

        pid = lumo_below(server.pid)
        if pid is None:
            fail("could not find the lumo process", seen_err)
        os.kill(pid, signal.SIGTERM)
        try:
            code = server.wait(timeout=30)
        except subprocess.TimeoutExpired:
            fail("lumo did not end within 30 s of SIGTERM", seen_err)
        wait_for(err_lines, seen_err, r"$^", time.monotonic() + 1)
        if code != 0:
            fail(f"lumo ended with {code}", seen_err)
        print("PASS")
        return 0
    finally:
        if server.poll() is None:
            os.killpg(server.pid, signal.SIGKILL)
            server.wait()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
