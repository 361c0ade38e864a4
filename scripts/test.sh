#!/usr/bin/env bash
# Builds and runs every test twice: in the optimised build and in the sanitizer build.
# With CI set, warnings are errors and every fuzz target runs for a short while.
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
# CI also fuzzes every target briefly (a finding fails the run); longer runs are
# scripts/fuzz.sh TARGET SECONDS by hand.
if [ -n "${CI:-}" ]; then
  echo "== fuzz"
  scripts/fuzz.sh all 20
fi
