#!/usr/bin/env bash
# Extracts the complete C++ programs of a Markdown document: a block opened by "```c++"
# and followed (after blank lines at most) by a block opened by "```output" is program N,
# written to OUTDIR/N.cpp with its expected standard output in OUTDIR/N.out. A c++
# block without an output block is a fragment and is skipped.
#
# usage: extract_cpp_examples.sh DOCUMENT OUTDIR

set -u
if [ $# -ne 2 ]; then
    echo "usage: $0 DOCUMENT OUTDIR" >&2
    exit 2
fi
rm -rf "$2"
mkdir -p "$2"
awk -v dir="$2" '
    state == "code" {
        if ($0 == "```") { state = "await"; next }
        code = code $0 "\n"; next
    }
    state == "output" {
        if ($0 == "```") { state = ""; next }
        print > (dir "/" n ".out"); next
    }
    state == "await" {
        if ($0 ~ /^[ \t]*$/) next
        if ($0 == "```output") {
            n++; state = "output"
            printf "%s", code > (dir "/" n ".cpp")
            printf "" > (dir "/" n ".out")
            next
        }
        state = ""
    }
    $0 == "```c++" { state = "code"; code = ""; next }
    END { if (state == "code" || state == "output") { print "unterminated block" > "/dev/stderr"; exit 1 } }
' "$1"
