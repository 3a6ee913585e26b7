#!/usr/bin/python3
"""Signs a device in for a test: stores a refresh token in the desktop keyring as Lumo's vault
keeps its secrets (one head item holding the vault's JSON), then runs the command in its place.

    signed_in_keyring.py REFRESH_TOKEN COMMAND [ARGS...]

Run it inside the test's own D-Bus session with an unlocked keyring (scripts/lib/in-test-session),
with Debian's python3, whose GObject bindings reach libsecret.
"""
import json
import os
import sys
import time

import gi

gi.require_version("Secret", "1")
from gi.repository import Gio, GLib, Secret  # noqa: E402

APPLICATION = "com.brellin.talkloom"
SCHEMA = Secret.Schema.new("com.brellin.talkloom.Vault", Secret.SchemaFlags.NONE, {
    "application": Secret.SchemaAttributeType.STRING,
    "entry": Secret.SchemaAttributeType.STRING,
    "generation": Secret.SchemaAttributeType.STRING,
    "part": Secret.SchemaAttributeType.STRING,
})


def wait_for_keyring():
    """The keyring daemon that in-test-session unlocked takes a moment to claim its name; a call
    before that would start a second, locked one."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    give_up = time.monotonic() + 10
    while time.monotonic() < give_up:
        owned = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                              GLib.Variant("(s)", ("org.freedesktop.secrets",)), GLib.VariantType("(b)"),
                              Gio.DBusCallFlags.NONE, -1, None).unpack()[0]
        if owned:
            return
        time.sleep(0.02)
    sys.exit("the keyring daemon did not come up")


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: signed_in_keyring.py REFRESH_TOKEN COMMAND [ARGS...]")
    wait_for_keyring()
    vault = json.dumps({"lumo_refresh_token": sys.argv[1]}, separators=(",", ":"))
    value = Secret.Value.new(vault, len(vault.encode()), "application/octet-stream")
    stored = Secret.password_store_binary_sync(SCHEMA, {"application": APPLICATION, "entry": "head"},
                                                Secret.COLLECTION_DEFAULT, "Lumo vault", value, None)
    if not stored:
        sys.exit("the keyring did not take the vault")
    os.execvp(sys.argv[2], sys.argv[2:])


if __name__ == "__main__":
    main()
