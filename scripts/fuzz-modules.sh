#!/usr/bin/env bash
# Fuzzes module and single-value reading with clang's libFuzzer for a bounded time.
#
#   scripts/fuzz-modules.sh [SECONDS]     (default 60)
#
# Builds build/fuzz (clang, AddressSanitizer, UndefinedBehaviorSanitizer, coverage),
# writes a seed corpus of module files and single values into build/fuzz/corpus (which
# keeps growing from run to run), and runs the fuzzer in one process. Findings (crash-*,
# leak-*, timeout-*) land in build/fuzz/findings; the final statistics give the number
# of executions.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
scripts/install-deps.sh
if ! command -v clang++ >/dev/null; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq clang
fi
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DVYN_SANITIZE=ON -DVYN_FUZZ=ON -DVYN_BUILD_BENCH=OFF >/dev/null
cmake --build build/fuzz --target vyn_module_fuzzer vyn_module_fuzz_corpus
mkdir -p build/fuzz/corpus build/fuzz/findings
build/fuzz/fuzz/vyn_module_fuzz_corpus build/fuzz/corpus
build/fuzz/fuzz/vyn_module_fuzzer build/fuzz/corpus -max_total_time="$seconds" \
  -max_len=65536 -timeout=10 -rss_limit_mb=2048 -artifact_prefix=build/fuzz/findings/ \
  -print_final_stats=1 2>&1 | tail -n 25
