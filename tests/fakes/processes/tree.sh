#!/bin/sh
# Starts a tree of stuck processes: $1 stuck children, one that leaves the process group and the
# session (setsid), and a subshell with a stuck child of its own; $2 is a scratch file prefix.
# Prints "ready <pid> <pid> ..." with the stuck processes' pids in that order once all run, then
# waits for ever.
here=$(dirname "$0")
count=${1:-3}
trap '' TERM INT HUP
pids=""
i=0
while [ "$i" -lt "$count" ]; do
  "$here/stuck.sh" &
  pids="$pids $!"
  i=$((i + 1))
done
# A subshell that starts a grandchild of its own and stays.
( "$here/stuck.sh" & echo $! > "$2.sub"; wait ) &
setsid "$here/stuck.sh" &
detached=$!
pids="$pids $detached"
while [ ! -s "$2.sub" ]; do sleep 0.01; done
# Ready only once the detached one leads its own group (field 5 of its stat line).
while [ "$(cut -d' ' -f5 "/proc/$detached/stat")" != "$detached" ]; do sleep 0.01; done
pids="$pids $(cat "$2.sub")"
echo "ready$pids"
wait
