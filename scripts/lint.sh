#!/usr/bin/env bash
# The project's own rules that no compiler checks: scripts/lint.sh [ROOT]
# Checks the tree at ROOT (default: this repository) and exits non-zero on any finding.
# scripts/lint.sh --list-sources prints the C++ sources the rules cover (and that
# scripts/format.sh formats).
set -uo pipefail
if [ "${1:-}" = --list-sources ]; then
  list_only=1
  root="$(cd "$(dirname "$0")/.." && pwd)"
else
  list_only=
  root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
fi
cd "$root" || exit 2
status=0
fail() { echo "lint: $*"; status=1; }

# Every C++ source of the tree, tracked or not yet, build folders left out.
sources() {
  find vyn tools tests bench examples -type f \( -name '*.cpp' -o -name '*.h' \) \
    -not -path '*/build/*' 2>/dev/null | LC_ALL=C sort
}
if [ -n "$list_only" ]; then
  sources
  exit 0
fi
mapfile -t files < <(sources)
mapfile -t runtime < <(printf '%s\n' "${files[@]}" | grep '^vyn/')

# Every header guards itself with #pragma once.
for f in "${files[@]}"; do
  case "$f" in *.h) grep -q '^#pragma once' "$f" || fail "$f: no #pragma once" ;; esac
done

# Only the platform layer includes system headers beyond the C and C++ libraries.
system='#include <(unistd|pthread|dlfcn|locale|langinfo|sys/[a-z_]+|fcntl|dirent|signal|setjmp|ffi|png|wctype|xlocale|termios|poll|pty|utmp|spawn|wordexp|glob|pwd|grp|netdb|arpa/[a-z_]+|netinet/[a-z_]+)\.h>'
for f in "${runtime[@]}"; do
  case "$f" in vyn/platform/*) continue ;; esac
  hits=$(grep -nE "$system" "$f") && fail "$f: system header outside vyn/platform:
$hits"
done

# No using-directives in headers.
for f in "${runtime[@]}"; do
  case "$f" in *.h) hits=$(grep -nE '^\s*using namespace' "$f") && fail "$f: using namespace in a header:
$hits" ;; esac
done

# The layers: the folders whose headers each folder under vyn/ may include. This is
# the graph of docs/architecture.md; a new folder needs its row before it builds.
declare -A may_include=(
  [platform]="platform"
  [core]="platform core"
  [host]="platform core host"
  [bytecode]="platform core bytecode"
  [compiler]="platform core host bytecode compiler"
  [interpreter]="platform core host bytecode interpreter"
  [modules]="platform core host bytecode modules"
  [library]="platform core host bytecode compiler interpreter modules library"
)
# The one sanctioned exception: the machine's glue. A debug compilation makes the
# tracer that lists its procedures, which is the interpreter's.
declare -A glue_may_include=(
  [vyn/compiler/machine_compile.cpp]="vyn/interpreter/debugger.h"
)
# Limits are constants that include nothing: every layer may take them.
everywhere="vyn/core/config.h"
# Headers that moved; their old paths only forward to the new ones.
declare -A moved=(
  [vyn/core/types.h]="vyn/platform/types.h"
  [vyn/core/export.h]="vyn/platform/export.h"
  [vyn/library/library_messages.h]="vyn/interpreter/runtime_messages.h"
  [vyn/interpreter/interpreter_messages.h]="vyn/interpreter/runtime_messages.h"
)
for f in "${files[@]}" $(find vyn -mindepth 2 -type f -name '*.def' 2>/dev/null); do
  layer=
  case "$f" in
  vyn/*/*)
    layer=${f#vyn/}
    layer=${layer%%/*}
    if [ -z "${may_include[$layer]+set}" ]; then
      fail "$f: vyn/$layer has no row in the layer table of scripts/lint.sh"
      continue
    fi
    ;;
  esac
  while IFS=: read -r line inc; do
    [ -n "$inc" ] || continue
    if [ -n "${moved[$inc]+set}" ] && [ -z "${moved[$f]+set}" ]; then
      fail "$f:$line: $inc moved to ${moved[$inc]}"
      continue
    fi
    [ -n "$layer" ] || continue
    target=${inc#vyn/}
    target=${target%%/*}
    case " ${may_include[$layer]} " in *" $target "*) continue ;; esac
    case " $everywhere ${glue_may_include[$f]-} " in *" $inc "*) continue ;; esac
    fail "$f:$line: vyn/$layer may not include $inc (it may include: ${may_include[$layer]})"
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"vyn/' "$f" |
    sed -E 's@^([0-9]+):[^"]*"(vyn/[^"]+)".*@\1:\2@')
done

# Message texts come from the layer's message table, never inline at a reporting call
# (scripts/lint_messages.pl says what counts and how to mark a needed exception).
if command -v perl >/dev/null; then
  mapfile -t callers < <(printf '%s\n' "${runtime[@]}" | grep -v '_messages\.h$')
  while IFS= read -r hit; do
    [ -n "$hit" ] && fail "$hit (name it in the layer's message table)"
  done < <(perl "$(dirname "$0")/lint_messages.pl" "${callers[@]}")
else
  fail "perl is missing"
fi

# Every source is formatted with the repository's .clang-format (scripts/format.sh).
if ! command -v clang-format >/dev/null; then
  fail "clang-format is missing (scripts/install-deps.sh installs it)"
else
  # One run for all files; each finding names its file.
  unformatted=$(clang-format --dry-run "${files[@]}" 2>&1 | grep -oE '^[^:]+:[0-9]+:[0-9]+: (warning|error)' |
    cut -d: -f1 | LC_ALL=C sort -u)
  for f in $unformatted; do fail "$f: not formatted (run scripts/format.sh $f)"; done
fi
exit $status
