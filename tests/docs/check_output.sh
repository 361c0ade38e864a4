#!/usr/bin/env bash
# Runs a program and compares its standard output with a file; it must exit with 0.
#
# usage: check_output.sh PROGRAM EXPECTED

set -u
actual=$(mktemp)
trap 'rm -f "$actual"' EXIT
"$1" >"$actual"
status=$?
if [ $status -ne 0 ]; then
    echo "$1 exited with status $status"
    exit 1
fi
diff -u --label expected --label actual "$2" "$actual"
