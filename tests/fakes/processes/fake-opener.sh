#!/bin/sh
# An opener stand-in (like xdg-open): appends its argument to the file named by the first line of
# "$0.log-path", then ends with the exit code written in "$0.exit" (0 when there is none), after
# sleeping the seconds in "$0.delay" when that exists.
log=$(cat "$0.log-path")
printf '%s\n' "$1" >> "$log"
[ -f "$0.delay" ] && sleep "$(cat "$0.delay")"
[ -f "$0.exit" ] && exit "$(cat "$0.exit")"
exit 0
