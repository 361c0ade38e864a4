#!/usr/bin/env bash
# Builds and runs every test twice: in the optimised build and in the sanitizer build.
# With CI set, warnings are errors.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/lint.sh
normal=dev; sanitized=asan
if [ -n "${CI:-}" ]; then normal=ci; sanitized=asan-ci; fi
for preset in "$normal" "$sanitized"; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
