#!/bin/sh
# A process that ignores the polite signals (TERM, INT, HUP) and never ends on its own.
trap '' TERM INT HUP
exec sleep 100000
