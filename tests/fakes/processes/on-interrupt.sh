#!/bin/sh
# Waits for SIGINT; then writes "interrupted" to the file $1 and ends.
trap 'echo interrupted > "$1"; exit 0' INT
echo ready
while :; do sleep 0.05; done
