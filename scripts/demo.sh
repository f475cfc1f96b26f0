#!/usr/bin/env bash
# The main job in one command: sets up, builds the kit, trevik-pack, krx,
# the manual pages, the demo product Vantrel 1.5.0/1.5.1 and the demo kit
# made from them, then updates a fresh 1.5.0 installation while Vantrel runs
# (demo/run-demo.sh). Needs no terminal and no input; every run uses a new
# installation, so it can run again. The last line says where the
# installation and its log are.
#
# usage: scripts/demo.sh   (TREVIK_BUILD_DIR picks the build directory; default build/)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TREVIK_BUILD_DIR:-build}
scripts/deps.sh $(cat scripts/build-deps.txt)
echo "== Building the kit, trevik-pack, krx and the demo product in $build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target trevik-demo-kit vantrel-demo krx man-pages >/dev/null
echo "== The demo kit: what $build/bin/trevik-demo carries"
"$build/bin/trevik-pack" --list "$build/bin/trevik-demo"
install=$(mktemp -d)/Vantrel
status=0
demo/run-demo.sh "$build" "$install" </dev/null || status=$?
printf '\n== The demo installation is %s; its log is %s\n' "$install" "$install/Trevik.Log"
exit "$status"
