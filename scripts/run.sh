#!/usr/bin/env bash
# Builds the optimised configuration (installing missing Debian packages first) and
# runs a script with the vyn command: scripts/run.sh FILE [args...]
# The build is quiet when it succeeds; when it fails its output is shown and the script
# is not run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
log=$(mktemp)
if ! { (cd "$root" && cmake --preset dev) && cmake --build "$root/build/dev" --target vyn; } >"$log" 2>&1; then
  cat "$log" >&2
  rm -f "$log"
  echo "run.sh: the build failed; see the messages above" >&2
  exit 1
fi
rm -f "$log"
exec "$root/build/dev/tools/vyn/vyn" "$@"
