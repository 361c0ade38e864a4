#!/usr/bin/env bash
# Formats the C++ sources with the repository's .clang-format: scripts/format.sh [FILE...]
# Without arguments every source under vyn, tools, tests, bench and examples is formatted;
# scripts/lint.sh fails on any file this would change.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -eq 0 ]; then
  mapfile -t files < <(scripts/lint.sh --list-sources)
  set -- "${files[@]}"
fi
clang-format -i "$@"
