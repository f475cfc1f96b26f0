#!/usr/bin/env bash
# Updates a fresh Vantrel 1.5.0 installation to 1.5.1 with the demo kit, the
# way a user would: the product is running and holds its modules while the
# kit finds the installation through them and replaces them.
#
# usage: demo/run-demo.sh [BUILD_DIR [INSTALL_DIR]]
#   BUILD_DIR    the build directory (default: build/ in the source tree)
#   INSTALL_DIR  where to lay the installation (default: a new temporary
#                directory); a previous demo installation there is replaced
set -euo pipefail

say() { printf '\n== %s\n' "$*"; }
die() { printf 'run-demo: %s\n' "$*" >&2; exit 1; }

build=${1:-$(dirname "$0")/../build}
[ -d "$build" ] || die "no build directory $build (build the project first)"
build=$(cd "$build" && pwd)
kit=$build/bin/trevik-demo
release=$build/demo/vantrel-1.5.0
[ -x "$release/VTRLSETP.EXE" ] || die "$release holds no Vantrel 1.5.0 (build the project first)"
[ -x "$kit" ] || die "$kit is missing (it is built together with trevik and trevik-pack)"

install=${2:-$(mktemp -d)/Vantrel}
# Only a directory that is clearly an earlier demo installation is cleared:
# anything else given by mistake is left as it is.
if [ -e "$install" ]; then
  if [ -f "$install/VTRLSETP.EXE" ]; then
    rm -rf -- "$install"
  elif [ -n "$(ls -A -- "$install")" ]; then
    die "$install exists and is not a Vantrel installation; give an empty or new directory"
  fi
fi
mkdir -p -- "$install"
install=$(cd "$install" && pwd)
cp -- "$release"/* "$install"/
say "Vantrel 1.5.0 installed in $install"

# The kit takes the first running process that has a VTRLMD02.DLL loaded as
# the installation to update; another one running elsewhere would compete.
for maps in /proc/[0-9]*/maps; do
  if grep -q 'VTRLMD02\.DLL' "$maps" 2>/dev/null; then
    printf 'run-demo: warning: process %s already holds a VTRLMD02.DLL; stop it first\n' \
      "$(basename "$(dirname "$maps")")" >&2
  fi
done

say "Starting VTRLSETP.EXE --hold: Vantrel is running"
held=$(mktemp)
"$install/VTRLSETP.EXE" --hold >"$held" &
product=$!
stop_product() {
  if kill -0 "$product" 2>/dev/null; then
    kill -TERM "$product"
    wait "$product" || true
  fi
}
trap 'stop_product; rm -f -- "$held"' EXIT
until grep -q '^holding modules' "$held"; do
  kill -0 "$product" 2>/dev/null || { cat "$held"; die "VTRLSETP.EXE stopped before holding its modules"; }
  sleep 0.1
done
cat "$held"

say "Running the kit: $kit /U"
status=0
(cd / && "$kit" /U) || status=$?

say "Stopping Vantrel"
stop_product

say "Vantrel after the update: the program and the twelve patched modules report 1.5.1"
# The seven modules that 1.5.1 did not change are the very same files in both
# releases, so they still report 1.5.0.
"$install/VTRLSETP.EXE" || status=1

say "Log: $install/Trevik.Log"
if [ -f "$install/Trevik.Log" ]; then tail -n 40 "$install/Trevik.Log"; fi
say "Backups of the replaced files: $install/Trevik15.1"
if [ -d "$install/Trevik15.1" ]; then ls -l "$install/Trevik15.1"; fi
exit "$status"
