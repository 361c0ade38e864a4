#!/usr/bin/env bash
# Installs a build into a temporary prefix and builds the host examples against the
# installed runtime, once through its CMake package and once through pkg-config.
#
#   install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
src=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "install test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix/usr" >/dev/null
lib=$(find "$prefix/usr" -name 'libvynlibu.so' | head -n 1)
[ -n "$lib" ] || fail "no libvynlibu.so installed"
libdir=$(dirname "$lib")
soname=$(objdump -p "$lib" | awk '/SONAME/ { print $2 }')
[ "$soname" = "libvynlibu.so.0" ] || fail "SONAME is '$soname'"
[ -f "$prefix/usr/include/vyn/host/machine.h" ] || fail "headers missing"

# The installed command runs without help from the environment.
out=$(echo 'main() { print("installed\n"); }' | "$prefix/usr/bin/vyn")
[ "$out" = installed ] || fail "installed vyn printed '$out'"

# Moving the tree keeps the package usable: both descriptions are relative.
mv "$prefix/usr" "$prefix/moved"
libdir=${libdir/$prefix\/usr/$prefix/moved}

expect="twice square of 3 = 81"
cmake -S "$src/examples/embed" -B "$prefix/cmake-build" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix/moved" >/dev/null || fail "configuring against the package"
cmake --build "$prefix/cmake-build" >/dev/null || fail "building against the package"
LD_LIBRARY_PATH=$libdir "$prefix/cmake-build/vyn_embed_example" | grep -q "$expect" ||
  fail "CMake-built example"

export PKG_CONFIG_PATH=$libdir/pkgconfig
# shellcheck disable=SC2046
c++ -std=c++20 "$src/examples/embed/embed.cpp" $(pkg-config --cflags --libs vyn) \
  -o "$prefix/embed-pc" || fail "building with pkg-config"
LD_LIBRARY_PATH=$libdir "$prefix/embed-pc" | grep -q "$expect" || fail "pkg-config-built example"

if [ -f "$src/examples/embed-c/CMakeLists.txt" ]; then
  cmake -S "$src/examples/embed-c" -B "$prefix/c-build" -G Ninja \
    -DCMAKE_PREFIX_PATH="$prefix/moved" >/dev/null || fail "configuring the C example"
  cmake --build "$prefix/c-build" >/dev/null || fail "building the C example"
  for c in "$src"/examples/embed-c/*.c; do
    # shellcheck disable=SC2046
    cc -std=c11 "$c" $(pkg-config --cflags --libs vyn) -o "$prefix/embed-c-pc" ||
      fail "building the C example with pkg-config"
  done
fi
echo "install test passed"
