#!/usr/bin/env bash
# Installs the build into a temporary prefix, moves the installation (the
# package files must not depend on where it was put), and builds a small C
# program outside the tree against it four ways: CMake and pkg-config,
# shared and static. Each program must run and name the project's version.
# usage: install_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/first" >/dev/null
mv "$work/first" "$work/prefix"
prefix=$work/prefix
libdir=$(cd "$prefix" && ls -d lib*/pkgconfig | head -1 | xargs dirname)

# What lies under the prefix.
for file in bin/krx bin/trevik-pack bin/trevik include/krx.h "$libdir/libkrx.a" \
  "$libdir/libkrx.so" "$libdir/pkgconfig/krx.pc" "$libdir/cmake/krx/krxConfig.cmake" \
  share/man/man1/krx.1 share/man/man1/trevik-pack.1 share/man/man1/trevik.1 \
  share/bash-completion/completions/krx share/bash-completion/completions/trevik-pack; do
  [ -e "$prefix/$file" ] || fail "$file is not installed"
done
[ "$(ls "$prefix/include")" = krx.h ] || fail "headers other than krx.h: $(ls "$prefix/include")"
[ "$(readlink "$prefix/$libdir/libkrx.so")" = libkrx.so.1 ] || fail "libkrx.so does not link libkrx.so.1"
soname=$(objdump -p "$prefix/$libdir/libkrx.so" | awk '$1 == "SONAME" { print $2 }')
[ "$soname" = libkrx.so.1 ] || fail "SONAME is '$soname'"
# The library serves any program: the kit's name is nowhere in what it writes
# or says (debug information may still hold a build path that has it).
! readelf -p .rodata "$prefix/$libdir/libkrx.so" | grep -qi trevik ||
  fail "libkrx.so names the kit"
for program in krx trevik-pack trevik; do
  said=$("$prefix/bin/$program" --version)
  [ "$said" = "$program (Trevik) $version" ] || fail "$program --version says '$said'"
done

# The program, run in a directory of its own; it prints the creator text.
run() {  # name, program
  mkdir "$work/run-$1"
  local said
  said=$(cd "$work/run-$1" && "$2") || fail "$1: the program failed"
  [ "$said" = "libkrx $version" ] || fail "$1: the program says '$said'"
  echo "ok: $1"
}
# A static build must not need libkrx.so at run time.
static() {  # program
  ! ldd "$1" 2>/dev/null | grep -q libkrx || fail "$1 loads libkrx.so"
}

cp -r "$here/consumer" "$work/src"
for kind in shared static; do
  flag=OFF
  [ $kind = static ] && flag=ON
  cmake -S "$work/src" -B "$work/cmake-$kind" -DCMAKE_PREFIX_PATH="$prefix" \
    -DKRX_USE_STATIC_LIBS=$flag >/dev/null
  cmake --build "$work/cmake-$kind" >/dev/null
  run "cmake-$kind" "$work/cmake-$kind/consumer"
done
static "$work/cmake-static/consumer"

export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
[ "$(pkg-config --modversion krx)" = "$version" ] || fail "krx.pc gives another version"
cc "$work/src/main.c" $(pkg-config --cflags --libs krx) -o "$work/pc-shared"
LD_LIBRARY_PATH=$prefix/$libdir run pkgconfig-shared "$work/pc-shared"
cc -static "$work/src/main.c" $(pkg-config --static --cflags --libs krx) -o "$work/pc-static"
run pkgconfig-static "$work/pc-static"
static "$work/pc-static"
