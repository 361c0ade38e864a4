#!/usr/bin/env bash
# Fuzzes module and single-value reading: scripts/fuzz-modules.sh [SECONDS] (default 60)
# is scripts/fuzz.sh module SECONDS.
set -euo pipefail
exec "$(dirname "$0")/fuzz.sh" module "${1:-60}"
