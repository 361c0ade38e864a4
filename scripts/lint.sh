#!/usr/bin/env bash
# The project's own rules that no compiler checks. Exits non-zero on any finding.
set -uo pipefail
cd "$(dirname "$0")/.."
status=0
fail() { echo "lint: $*"; status=1; }

# Every header guards itself with #pragma once.
for h in $(git ls-files 'vyn/*.h' 'tools/*.h' 'tests/*.h'); do
  grep -q '^#pragma once' "$h" || fail "$h: no #pragma once"
done

# Only the platform layer includes system headers beyond the C and C++ libraries.
system='<(unistd|pthread|dlfcn|locale|langinfo|sys/[a-z_]+|fcntl|dirent|signal|setjmp|ffi|png|wctype|xlocale)\.h>'
hits=$(git grep -nE "#include $system" -- 'vyn/*' ':!vyn/platform/*')
[ -z "$hits" ] || fail "system headers outside vyn/platform:
$hits"

# No using-directives in headers.
hits=$(git grep -nE '^\s*using namespace' -- 'vyn/*.h')
[ -z "$hits" ] || fail "using namespace in a header:
$hits"
exit $status
