#!/usr/bin/env bash
# Fuzzes one target (or all) with clang's libFuzzer for a bounded time.
#
#   scripts/fuzz.sh TARGET SECONDS     TARGET: compiler, regex, format, module or all
#
# Builds build/fuzz (clang, AddressSanitizer, UndefinedBehaviorSanitizer, coverage) and
# runs the target on its seed corpus, tests/fuzz/corpus/TARGET (kept in the repository,
# small), with a working corpus in build/fuzz/corpus/TARGET that keeps growing from run
# to run. Findings (crash-*, leak-*, timeout-*) land in build/fuzz/findings; the exit
# status is non-zero when there is one. "all" gives each target SECONDS.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?usage: scripts/fuzz.sh TARGET SECONDS}
seconds=${2:?usage: scripts/fuzz.sh TARGET SECONDS}
if [ "$target" = all ]; then
  for t in compiler regex format module; do "$0" "$t" "$seconds"; done
  exit 0
fi
case "$target" in compiler | regex | format | module) ;; *)
  echo "unknown target $target (compiler, regex, format, module or all)" >&2
  exit 2
  ;;
esac
scripts/install-deps.sh
# clang and its runtime libraries (libFuzzer, the sanitizers) come from Debian too.
fuzz_packages=()
command -v clang++ >/dev/null || fuzz_packages+=(clang)
dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null | grep -q "install ok installed" ||
  fuzz_packages+=(libclang-rt-14-dev)
if [ ${#fuzz_packages[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${fuzz_packages[@]}"
fi
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DVYN_SANITIZE=ON -DVYN_FUZZ=ON -DVYN_BUILD_BENCH=OFF >/dev/null
cmake --build build/fuzz --target "vyn_${target}_fuzzer"
work=build/fuzz/corpus/$target
mkdir -p "$work" build/fuzz/findings
seeds=()
[ -d "tests/fuzz/corpus/$target" ] && seeds+=("tests/fuzz/corpus/$target")
if [ "$target" = module ]; then
  cmake --build build/fuzz --target vyn_module_fuzz_corpus
  build/fuzz/fuzz/vyn_module_fuzz_corpus "$work"
fi
# The compiler target also starts from every golden script and example.
if [ "$target" = compiler ]; then seeds+=(tests/scripts examples); fi
build/fuzz/fuzz/"vyn_${target}_fuzzer" "$work" "${seeds[@]}" -max_total_time="$seconds" \
  -max_len=16384 -timeout=10 -rss_limit_mb=2048 -artifact_prefix=build/fuzz/findings/ \
  -print_final_stats=1 2>&1 | tail -n 25
