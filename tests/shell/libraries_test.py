#!/usr/bin/env python3
"""`lumo` loads GTK and WebKit only to show windows: not as a program (its linked libraries), not
in `lumo --headless`, not under a helper tool's name; and when the desktop shell's module cannot be
loaded, it says so and runs headless. The sound server's library (with the codecs it pulls in) is
loaded at the first connection to the sound server, the keyring's (with libgcrypt) the first time
the vault reaches the keyring, libnotify (with gdk-pixbuf) at the first notification, Xlib
with its extensions at the first display the desktop layer opens, and GLib with GObject and GIO at
the first bus call or GLib loop: none is linked (by `lumo` or by `lumo-helper` beside it), nor
loaded by `lumo --version` or under a helper tool's name. When GIO can't be loaded, `lumo
--headless` says so in one line and runs, its wake notices on the suspended-time check.

Usage: libraries_test.py <lumo program>
Exit 0 passed, 1 failed.
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

DESKTOP = re.compile(r"lib(gtk-3|gdk-3|webkit2gtk|javascriptcoregtk|soup-3)")
# Loaded at their first use: what each is, and its file.
LATER = {
    "the sound server's library": re.compile(r"libpulse\.so"),
    "the keyring's library": re.compile(r"libsecret-1\.so"),
    "the notification library": re.compile(r"libnotify\.so"),
    "the X11 libraries": re.compile(r"libX11\.so"),
    "GLib, GObject or GIO": re.compile(r"lib(glib|gobject|gio)-2\.0\.so"),
}
MODULE = "liblumo-gtk-shell.so"


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def start(program, args, env):
    """Starts `program` and waits for its address line; the process and the line."""
    child = subprocess.Popen([program, *args], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
    line = child.stdout.readline().strip()
    if not line.startswith("Lumo is running at http://127.0.0.1:"):
        child.kill()
        fail(f"{program} {args}: no address line, got {line!r}; stderr: {child.stderr.read()[-2000:]}")
    return child, line


def stop(child):
    child.send_signal(signal.SIGTERM)
    try:
        _, err = child.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        child.kill()
        fail("lumo did not end after SIGTERM")
    return err


def wait_for_line(child, text):
    """Reads the child's standard error until a line holds `text` (a minute at most); what it read."""
    seen = []
    # Ends the child, and with it the reading, should the line not come.
    watchdog = threading.Timer(60, child.kill)
    watchdog.start()
    try:
        for line in child.stderr:
            seen.append(line)
            if text in line:
                return "".join(seen)
    finally:
        watchdog.cancel()
    child.kill()
    fail(f"lumo gave no line holding {text!r} within a minute; stderr: {''.join(seen)[-2000:]}")


def desktop_libraries_mapped(pid):
    with open(f"/proc/{pid}/maps") as maps:
        return sorted({m.group(0) for m in map(DESKTOP.search, maps) if m})


def main():
    program = os.path.abspath(sys.argv[1])
    linked = subprocess.run(["ldd", program], capture_output=True, text=True, check=True).stdout
    if DESKTOP.search(linked):
        fail("lumo links the desktop libraries:\n" + "\n".join(l for l in linked.splitlines() if DESKTOP.search(l)))
    for name, library in LATER.items():
        if library.search(linked):
            fail(f"lumo links {name}")
    helper = os.path.join(os.path.dirname(program), "lumo-helper")
    helper_linked = subprocess.run(["ldd", helper], capture_output=True, text=True, check=True).stdout
    for name, library in LATER.items():
        if library.search(helper_linked):
            fail(f"lumo-helper links {name}")

    home = tempfile.mkdtemp(prefix="lumo-libraries-home-")
    # Hard links in a folder of their own (on the build's file system): the program finds its
    # module beside the path it was started by, and there is none here.
    bare = tempfile.mkdtemp(prefix="lumo-libraries-", dir=os.path.dirname(program))
    env = dict(os.environ, HOME=home, LUMO_BRIDGE_PORT="0")
    env.pop("WAYLAND_DISPLAY", None)
    try:
        # Headless, even where a display is named.
        child, _ = start(program, ["--headless"], dict(env, DISPLAY=":97"))
        mapped = desktop_libraries_mapped(child.pid)
        stop(child)
        if mapped:
            fail(f"lumo --headless loaded {mapped}")
        print("headless: no desktop library")

        # A helper tool's start (the lumo program under the tool's name), and the program's own
        # start with nothing to do.
        tool = os.path.join(bare, "lumo_ask")
        os.link(program, tool)
        for command in ([tool, "--help"], [program, "--version"]):
            shown = " ".join([os.path.basename(command[0]), *command[1:]])
            loaded = subprocess.run(command, env=dict(env, LD_DEBUG="files"), capture_output=True, text=True,
                                    timeout=60)
            opened = sorted({m.group(0) for m in map(DESKTOP.search, loaded.stderr.splitlines()) if m})
            if loaded.returncode != 0 or not loaded.stdout.strip():
                fail(f"{shown} exited {loaded.returncode} with {loaded.stdout!r}")
            if opened:
                fail(f"{shown} loaded {opened}")
            for name, library in LATER.items():
                if any(library.search(line) for line in loaded.stderr.splitlines()):
                    fail(f"{shown} loaded {name}")
        print("helper tool, --version: no desktop library, no sound server, keyring, notification, X11 or GLib library")

        # GIO can't be loaded: an empty file stands first in the loader's path under its soname.
        broken = os.path.join(bare, "broken-gio")
        os.mkdir(broken)
        open(os.path.join(broken, "libgio-2.0.so.0"), "wb").close()
        child, _ = start(program, ["--headless"], dict(env, LD_LIBRARY_PATH=broken))
        # The wake notices are started last among the watchers, off the start's own path.
        fallback = "[lumo] logind can't be reached without GIO"
        err = wait_for_line(child, fallback)
        err += stop(child)
        said = [line for line in err.splitlines() if line.startswith("[lumo] Can't load GIO: ")]
        if len(said) != 1 or "libgio-2.0.so.0" not in said[0]:
            fail(f"not one clear line about the missing GIO; stderr: {err[-2000:]}")
        print("GIO missing: said so once, ran headless")

        # Windows asked for, but the module is not beside the program: a clear line, then headless.
        lone = os.path.join(bare, "lumo")
        os.link(program, lone)
        child, _ = start(lone, [], dict(env, DISPLAY=":97"))
        err = stop(child)
        expected = (f"[lumo] the desktop shell could not start (its module is missing or broken: "
                    f"{os.path.join(bare, MODULE)} could not be loaded: ")
        if expected not in err or "): running headless" not in err:
            fail(f"no clear line about the missing module; stderr: {err[-2000:]}")
        print("missing module: said so, ran headless")
        print("PASS")
        return 0
    finally:
        shutil.rmtree(home, ignore_errors=True)
        shutil.rmtree(bare, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
