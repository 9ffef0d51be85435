#!/bin/sh
# systemd-analyze verify on the service unit; 77 (skipped) without systemd.
unit=$1
command -v systemd-analyze >/dev/null 2>&1 || { echo "SKIP: no systemd-analyze"; exit 77; }
out=$(systemd-analyze verify "$unit" 2>&1)
status=$?
printf '%s\n' "$out"
# Warnings about our unit count as failures; those about units of the host
# it happens to run on do not.
if [ $status -ne 0 ] || printf '%s\n' "$out" | grep -q "$(basename "$unit")"; then
    exit 1
fi
