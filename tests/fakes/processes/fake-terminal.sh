#!/bin/sh
# A terminal emulator stand-in: skips its "-e" and runs the command it was given.
[ "$1" = "-e" ] && shift
exec "$@"
