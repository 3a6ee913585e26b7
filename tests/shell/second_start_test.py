#!/usr/bin/env python3
"""A second start of `lumo` while one runs hands over to it and prints the running copy's address
on standard output, the same line the running copy printed, and nothing of it on standard error.

Usage: second_start_test.py <lumo program>
Exit 0 passed, 1 failed.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def main():
    program = sys.argv[1]
    home = tempfile.mkdtemp(prefix="lumo-second-start-")
    env = dict(os.environ, HOME=home, LUMO_BRIDGE_PORT="0")
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    first = subprocess.Popen([program, "--headless"], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
    try:
        line = first.stdout.readline().rstrip("\n")
        if not line.startswith("Lumo is running at http://127.0.0.1:"):
            fail(f"the first start printed {line!r}")
        second = subprocess.run([program, "--headless"], env=env, capture_output=True, text=True, timeout=60)
        if second.returncode != 0:
            fail(f"the second start exited with {second.returncode}: {second.stderr}")
        if second.stdout != line + "\n":
            fail(f"the second start printed {second.stdout!r}, not the running copy's line {line!r}")
        token = line.rsplit("token=", 1)[1]
        if token in second.stderr:
            fail(f"the token reached standard error: {second.stderr!r}")
        print("PASS")
        return 0
    finally:
        first.send_signal(signal.SIGTERM)
        try:
            first.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            first.kill()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
