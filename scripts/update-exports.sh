#!/usr/bin/env bash
# Rewrites tests/host/exports.txt, the list of symbols libvynlibu.so exports, from the
# dev build (scripts/test.sh builds it). Review the difference before committing it.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build --preset dev --target vynlibu >/dev/null
nm -D --defined-only build/dev/vyn/libvynlibu.so | awk 'NF >= 3 { print $3 }' | LC_ALL=C sort -u \
  > tests/host/exports.txt
git diff --stat -- tests/host/exports.txt
