#!/usr/bin/env bash
# Runs scripts/lint.sh on small planted trees: a clean tree passes, and each planted
# fault fails with its finding. Usage: lint_test.sh REPO_ROOT
set -uo pipefail
repo=$1
lint="$repo/scripts/lint.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# A clean tree: every layer includes only what it may, the glue exception included.
make_tree() {
  local t=$1
  rm -rf "$t"
  mkdir -p "$t"/vyn/{platform,core,host,compiler,interpreter}
  cp "$repo/.clang-format" "$t/"
  printf '#pragma once\n\nusing VynChar = char16_t;\n' >"$t/vyn/platform/types.h"
  printf '#pragma once\n\n#include "vyn/platform/types.h"\n' >"$t/vyn/core/value.h"
  printf '#pragma once\n\ninline constexpr int kVynLimit = 1;\n' >"$t/vyn/core/config.h"
  printf '#include "vyn/core/config.h"\n#include "vyn/platform/types.h"\n' >"$t/vyn/platform/text.cpp"
  printf '#pragma once\n\n#include "vyn/core/value.h"\n' >"$t/vyn/host/machine.h"
  printf '#pragma once\n\n#include "vyn/host/machine.h"\n' >"$t/vyn/interpreter/debugger.h"
  printf '#include "vyn/host/machine.h"\n#include "vyn/interpreter/debugger.h"\n' \
    >"$t/vyn/compiler/machine_compile.cpp"
}

# expect NAME STATUS TEXT: lint of the tree at $work/NAME exits with STATUS and, for a
# failure, prints a line containing TEXT.
expect() {
  local name=$1 want=$2 text=$3 out got
  out=$("$lint" "$work/$name" 2>&1)
  got=$?
  if [ "$got" -ne "$want" ] || { [ -n "$text" ] && ! grep -qF -- "$text" <<<"$out"; }; then
    echo "FAIL $name: exit $got (wanted $want), output:"
    echo "$out"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

make_tree "$work/clean"
expect clean 0 ""

make_tree "$work/upward"
printf '#pragma once\n\n#include "vyn/host/machine.h"\n' >"$work/upward/vyn/core/vector.h"
expect upward 1 "vyn/core/vector.h:3: vyn/core may not include vyn/host/machine.h"

make_tree "$work/sideways"
printf '#include "vyn/interpreter/debugger.h"\n' >"$work/sideways/vyn/compiler/compiler.cpp"
expect sideways 1 "vyn/compiler/compiler.cpp:1: vyn/compiler may not include vyn/interpreter/debugger.h"

make_tree "$work/no_row"
mkdir -p "$work/no_row/vyn/gadgets"
printf '#pragma once\n' >"$work/no_row/vyn/gadgets/gadget.h"
expect no_row 1 "vyn/gadgets has no row in the layer table"

make_tree "$work/moved"
printf '#pragma once\n\n#include "vyn/core/types.h"\n' >"$work/moved/vyn/host/printer.h"
expect moved 1 "vyn/host/printer.h:3: vyn/core/types.h moved to vyn/platform/types.h"

make_tree "$work/system_header"
printf '#include <unistd.h>\n' >"$work/system_header/vyn/core/memory.cpp"
expect system_header 1 "vyn/core/memory.cpp: system header outside vyn/platform"

make_tree "$work/unformatted"
printf 'int  f( int x ) { return x;}\n' >"$work/unformatted/vyn/core/value.cpp"
expect unformatted 1 "vyn/core/value.cpp: not formatted"

make_tree "$work/inline_message"
cat >"$work/inline_message/vyn/core/value.cpp" <<'CPP'
bool check(int n) {
    if (n < 0) return returnError(u"negative count", nullptr);
    return true;
}
CPP
expect inline_message 1 "vyn/core/value.cpp:2: returnError(...) with an inline message text"

make_tree "$work/inline_format"
cat >"$work/inline_format/vyn/core/value.cpp" <<'CPP'
bool check(int n) {
    return n >= 0 ||
           fail(VynString::format(u"count %d below zero", n).c_str(), nullptr);
}
CPP
expect inline_format 1 "vyn/core/value.cpp:3: fail(...) with an inline message text"

# Not messages: a named text, a literal context, a literal inside an expression, a
# marked exception, a text in a comment.
make_tree "$work/not_messages"
cat >"$work/not_messages/vyn/core/value.cpp" <<'CPP'
bool check(int n, bool e) {
    // returnError(u"only a comment", nullptr);
    if (n < 0) return returnError(kVynMsgNegative, u"check");
    if (n > 9) return _error(e ? kVynMsgA : kVynMsgB, nullptr);
    if (n == 5) return _error(name == u"elif" ? kA : kB, nullptr);
    // lint: message-ok (a host's own text, passed through)
    return returnError(u"kept as it is", nullptr);
}
CPP
expect not_messages 0 ""

[ "$failures" -eq 0 ]
