#!/usr/bin/env bash
# Runs every example of a Markdown document through the vyn command.
#
# An example is a fenced block opened by a line "```vyn", followed (after blank lines
# at most) by a block opened by "```output" holding the exact standard output. Each
# program is saved as example.vyn in a directory of its own, run from there (so error
# texts name "example.vyn"), and must exit with status 0 and print exactly the output
# block. A vyn block without its output block is a failure, so no example goes
# unchecked.
#
# usage: run_examples.sh VYN DOCUMENT...

set -u
if [ $# -lt 2 ]; then
    echo "usage: $0 VYN DOCUMENT..." >&2
    exit 2
fi
vyn=$1
shift
# The examples run from directories of their own.
if [ "${vyn#/}" = "$vyn" ]; then vyn=$PWD/$vyn; fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
examples=0
for doc in "$@"; do
    # Split the document: N.vyn and N.out for example N, and N.line for the line of
    # its opening fence; a lone N.vyn means the output block is missing.
    rm -rf "$work/split"
    mkdir -p "$work/split"
    if ! awk -v dir="$work/split" '
        function fail(msg) { printf "%s:%d: %s\n", FILENAME, NR, msg > "/dev/stderr"; bad = 1 }
        state == "code" {
            if ($0 == "```") { state = "await"; next }
            print > (dir "/" n ".vyn"); next
        }
        state == "output" {
            if ($0 == "```") { state = ""; next }
            print > (dir "/" n ".out"); next
        }
        state == "await" {
            if ($0 ~ /^[ \t]*$/) next
            if ($0 == "```output") { state = "output"; printf "" > (dir "/" n ".out"); next }
            fail("example without an output block"); state = ""
        }
        $0 == "```vyn" {
            n++; state = "code"
            printf "" > (dir "/" n ".vyn")
            print NR > (dir "/" n ".line")
            next
        }
        END {
            if (state == "code" || state == "output") fail("unterminated block")
            if (state == "await") fail("example without an output block")
            exit bad
        }' "$doc"; then
        failures=$((failures + 1))
        continue
    fi
    id=0
    while [ -e "$work/split/$((id + 1)).vyn" ]; do
        id=$((id + 1))
        line=$(cat "$work/split/$id.line")
        examples=$((examples + 1))
        if [ ! -e "$work/split/$id.out" ]; then
            failures=$((failures + 1))
            continue
        fi
        run=$work/run
        rm -rf "$run"
        mkdir -p "$run"
        cp "$work/split/$id.vyn" "$run/example.vyn"
        (cd "$run" && "$vyn" example.vyn >"$run/stdout" 2>"$run/stderr" </dev/null)
        status=$?
        if [ $status -ne 0 ] || ! cmp -s "$run/stdout" "$work/split/$id.out"; then
            failures=$((failures + 1))
            echo "$doc:$line: example fails (exit status $status)"
            diff -u --label expected --label actual "$work/split/$id.out" "$run/stdout"
            sed 's/^/stderr: /' "$run/stderr"
        fi
    done
done

echo "$examples examples, $failures failures"
[ $failures -eq 0 ] && [ $examples -gt 0 ]
