#!/usr/bin/env bash
# Builds the optimised configuration (installing missing Debian packages first) and
# runs a script with the vyn command: scripts/run.sh FILE [args...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
cmake --preset dev -S "$root" >/dev/null
cmake --build "$root/build/dev" --target vyn >/dev/null
exec "$root/build/dev/tools/vyn/vyn" "$@"
