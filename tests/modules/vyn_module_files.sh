#!/bin/sh
# The vyn command and module files: -o writes the compiled module, a module file runs
# like its source whatever its name, a damaged one is refused, and --no-native refuses
# a module that names a native library.
#   vyn_module_files.sh VYN NATIVE_MODULE
set -u
vyn=$1
native=$2
dir=$(mktemp -d /tmp/vyn-modules-XXXXXX)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cat > "$dir/prog.vyn" <<'SRC'
class Counter { int n; Counter() { n = 0; } int next() { n++; return n; } };
int total = 40;
int main(string a) {
    Counter c = new Counter();
    c->next();
    total = total + c->next();
    print(a, " ", total, "\n");
    return 3;
}
SRC
"$vyn" "$dir/prog.vyn" arg > "$dir/from-source.txt"; [ $? -eq 3 ] || fail "source run"
"$vyn" -o "$dir/prog.vmod" "$dir/prog.vyn" > "$dir/o.txt" 2>&1 || fail "-o: $(cat "$dir/o.txt")"
[ -s "$dir/o.txt" ] && fail "-o printed: $(cat "$dir/o.txt")"
"$vyn" "$dir/prog.vmod" arg > "$dir/from-module.txt"; [ $? -eq 3 ] || fail "module run"
cmp -s "$dir/from-source.txt" "$dir/from-module.txt" || fail "module output differs"
# Recognised by its content, not its name.
cp "$dir/prog.vmod" "$dir/prog.txt"
"$vyn" "$dir/prog.txt" arg > "$dir/renamed.txt"; [ $? -eq 3 ] || fail "renamed module run"
cmp -s "$dir/from-source.txt" "$dir/renamed.txt" || fail "renamed module output differs"

# Damaged: what precedes the damage loads, but the run is refused.
head -c 100 "$dir/prog.vmod" > "$dir/cut.vmod"
"$vyn" "$dir/cut.vmod" > /dev/null 2> "$dir/cut.err"; status=$?
[ $status -eq 2 ] || fail "damaged module: status $status"
grep -q "damaged module data at byte" "$dir/cut.err" || fail "damaged module: $(cat "$dir/cut.err")"

# A module naming a native library.
printf '#import "%s"\nint main() { return moduleAnswer(); }\n' "$native" > "$dir/native.vyn"
"$vyn" -o "$dir/native.vmod" "$dir/native.vyn" || fail "-o of the native module user"
"$vyn" --no-native "$dir/native.vmod" > /dev/null 2> "$dir/native.err"; status=$?
[ $status -eq 2 ] || fail "--no-native: status $status"
grep -q "native module not allowed by the machine: $native" "$dir/native.err" ||
    fail "--no-native: $(cat "$dir/native.err")"
echo ok
