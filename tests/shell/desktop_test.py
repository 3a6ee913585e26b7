#!/usr/bin/env python3
"""The desktop shell for real, as a new user's first start meets it: `lumo` under Xvfb with a
window manager (openbox) opens the hub in a WebKitGTK window that is shown on the screen at its
size, with only the notch bar beside it; the bar has no taskbar or pager entry and takes no input
focus, and gets its tool style back when another program takes it off; the hub's page completes a
command round trip over the bridge; a second start of the program hands over to the running one;
SIGTERM ends it cleanly.

Usage: desktop_test.py <lumo program> <LeakSanitizer suppressions>
Exit 0 passed, 1 failed, 77 skipped (no X server or no WebKitGTK at all).
"""
import json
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
DEADLINE = 120  # seconds for the window's page to come up and answer (ASan builds on a busy machine are slow)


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


def start_x(env):
    """Xvfb on a display it picks itself, and openbox on it; (display, processes)."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                            env=env, pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + 30
    while not number.endswith(b"\n") and time.monotonic() < deadline:
        chunk = os.read(read_end, 16)
        if not chunk:
            break
        number += chunk
    os.close(read_end)
    if not number.strip():
        xvfb.kill()
        return None, []
    display = ":" + number.decode().strip()
    window_manager = subprocess.Popen(["openbox", "--sm-disable"], env=dict(env, DISPLAY=display),
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return display, [window_manager, xvfb]


def viewable_windows(display, with_ids=False):
    """The viewable top-level windows: (name, width, height) for each one with a name, and its id
    first when asked."""
    env = dict(os.environ, DISPLAY=display)
    tree = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True, timeout=30).stdout
    windows = []
    for match in re.finditer(r"^\s+(0x[0-9a-f]+) \"([^\"]*)\": .* (\d+)x(\d+)\+", tree, re.M):
        info = subprocess.run(["xwininfo", "-id", match.group(1)], env=env, capture_output=True, text=True,
                              timeout=30).stdout
        if "Map State: IsViewable" in info:
            window = (match.group(2), int(match.group(3)), int(match.group(4)))
            windows.append((match.group(1),) + window if with_ids else window)
    return windows


def window_property(display, window, name):
    env = dict(os.environ, DISPLAY=display)
    return subprocess.run(["xprop", "-id", window, name], env=env, capture_output=True, text=True,
                          timeout=30).stdout


def bar_keeps_tool_style(display, window, deadline):
    """Whether the bar's state and hints say: no taskbar or pager entry, no input focus."""
    while time.monotonic() < deadline:
        state = window_property(display, window, "_NET_WM_STATE")
        hints = window_property(display, window, "WM_HINTS")
        if ("_NET_WM_STATE_SKIP_TASKBAR" in state and "_NET_WM_STATE_SKIP_PAGER" in state
                and "accepts input or input focus: False" in hints):
            return True
        time.sleep(0.2)
    return False


def main():
    program, suppressions = sys.argv[1], sys.argv[2]
    for tool in ("Xvfb", "openbox", "xwininfo", "xprop"):
        if not shutil.which(tool):
            print(f"SKIP: {tool} is not installed")
            return SKIP

    home = tempfile.mkdtemp(prefix="lumo-desktop-home-")
    # A user past onboarding who left the hub open: the start opens it again.
    os.makedirs(os.path.join(home, ".lumo"), mode=0o700)
    with open(os.path.join(home, ".lumo", "config.json"), "w") as config:
        json.dump({"onboarded": True, "last_state": {"hub_open": True}}, config)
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
        "LSAN_OPTIONS": f"suppressions='{suppressions}':print_suppressions=0:use_tls=0",
        "NO_AT_BRIDGE": "1",
    })
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    display, x_processes = start_x(env)
    if not display:
        print("SKIP: Xvfb could not start")
        return SKIP
    env["DISPLAY"] = display
    lumo = subprocess.Popen([program], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out_lines, err_lines = queue.Queue(), queue.Queue()
    threading.Thread(target=reader, args=(lumo.stdout, out_lines), daemon=True).start()
    threading.Thread(target=reader, args=(lumo.stderr, err_lines), daemon=True).start()
    seen_err, seen_out = [], []
    try:
        deadline = time.monotonic() + DEADLINE
        if not wait_for(out_lines, seen_out, r"^Lumo is running at http://127\.0\.0\.1:\d+/\?token=[0-9a-f]{64}$", deadline):
            wait_for(err_lines, seen_err, r"$^", time.monotonic() + 1)
            fail("lumo printed no address", seen_err)

        # The desktop shell started (a headless fall-back would say so).
        if wait_for(err_lines, seen_err, r"could not start .*: running headless", time.monotonic() + 0.5):
            print("SKIP: the desktop shell could not start: " + seen_err[-1])
            return SKIP

        # The start opens the hub again: its page loads in WebKitGTK, opens the bridge
        # and gets a reply.
        reply = wait_for(err_lines, seen_err, r"^\[shell\] hub (\S+) #\d+: (ok|failed)", deadline)
        if not reply:
            fail("the hub's page completed no command round trip after the first start", seen_err)
        print(f"hub page: {reply.group(1)} answered ({reply.group(2)})")

        # On the screen: the hub, shown at its size, and no empty window beside it.
        windows = []
        while time.monotonic() < deadline:
            windows = [w for w in viewable_windows(display) if w[0].startswith("Lumo")]
            if any(name == "Lumo \u2014 Hub" for name, _, _ in windows):
                break
            time.sleep(0.5)
        hubs = [w for w in windows if w[0] == "Lumo \u2014 Hub"]
        if not hubs:
            fail(f"no hub window is shown: {windows}", seen_err)
        name, width, height = hubs[0]
        if width < 800 or height < 500:
            fail(f"the hub is shown at {width}x{height}", seen_err)
        others = [w for w in windows if w[0] not in ("Lumo \u2014 Hub", "Lumo")]
        if others:
            fail(f"other windows are shown beside the hub: {others}", seen_err)
        print(f"hub window: {width}x{height}")

        # The notch bar beside it, a tool window: no taskbar or pager entry, never the focus, and
        # so again after another program took its state off.
        bars = [w for w in viewable_windows(display, with_ids=True) if w[1] == "Lumo"]
        if not bars:
            fail(f"the notch bar is not shown: {windows}", seen_err)
        bar = bars[0][0]
        if not bar_keeps_tool_style(display, bar, time.monotonic() + 30):
            fail("the notch bar is in the taskbar or takes the focus: "
                 + window_property(display, bar, "_NET_WM_STATE") + window_property(display, bar, "WM_HINTS"),
                 seen_err)
        # The bar is unmanaged (the window manager's frame would take the clicks it lets
        # through), so its state is its own property: another program rewrites it directly.
        subprocess.run(["xprop", "-id", bar, "-f", "_NET_WM_STATE", "32a", "-set", "_NET_WM_STATE",
                        "_NET_WM_STATE_ABOVE"], env=dict(env, DISPLAY=display), check=True, timeout=30)
        if not bar_keeps_tool_style(display, bar, time.monotonic() + 30):
            fail("the notch bar stayed in the taskbar after another program took its state off: "
                 + window_property(display, bar, "_NET_WM_STATE"), seen_err)
        print("notch bar: a tool window, kept so")

        # A second start hands over and exits 0; the running copy still shows its one hub.
        second = subprocess.run([program, "--login"], env=env, capture_output=True, timeout=60)
        if second.returncode != 0:
            fail(f"the second start exited with {second.returncode}: {second.stderr.decode(errors='replace')}", seen_err)
        print("second start: handed over")

        lumo.send_signal(signal.SIGTERM)
        try:
            code = lumo.wait(timeout=60)
        except subprocess.TimeoutExpired:
            fail("lumo did not end within 60 s of SIGTERM", seen_err)
        wait_for(err_lines, seen_err, r"$^", time.monotonic() + 1)
        if code != 0:
            fail(f"lumo ended with {code}", seen_err)
        print("PASS")
        return 0
    finally:
        if lumo.poll() is None:
            lumo.kill()
            lumo.wait()
        for process in x_processes:
            process.terminate()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
