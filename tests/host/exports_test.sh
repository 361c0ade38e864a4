#!/bin/sh
# The shared library exports exactly the checked-in list: nothing leaves it by
# accident and nothing designed is missing. After an intended change of the class or
# flat interface, scripts/update-exports.sh rewrites the list.
#   exports_test.sh LIBRARY LIST
set -u
lib=$1
list=$2
actual=$(mktemp)
trap 'rm -f "$actual"' EXIT
nm -D --defined-only "$lib" | awk 'NF >= 3 { print $3 }' | LC_ALL=C sort -u > "$actual"
if ! LC_ALL=C sort -u "$list" | cmp -s - "$actual"; then
  echo "exported symbols differ from $list (run scripts/update-exports.sh after an intended change)"
  echo "exported but not listed:"
  LC_ALL=C sort -u "$list" | LC_ALL=C comm -13 - "$actual" | c++filt | sed 's/^/  + /'
  echo "listed but not exported:"
  LC_ALL=C sort -u "$list" | LC_ALL=C comm -23 - "$actual" | c++filt | sed 's/^/  - /'
  exit 1
fi
# Every function of the flat header is among them.
for f in $(grep -o 'Vyn_[A-Za-z]*(' "$(dirname "$0")/../../vyn/host/flat.h" | tr -d '(' | sort -u); do
  grep -qx "$f" "$actual" || { echo "flat function $f is not exported"; exit 1; }
done
echo "$(wc -l < "$actual") symbols as listed"
