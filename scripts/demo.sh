#!/usr/bin/env bash
# The main job in one command: sets up, builds, and shows the patch engine at
# work on a real binary: makes a patch between two versions of a program,
# shows it, applies it and proves the result.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh $(cat scripts/build-deps.txt)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target krx >/dev/null
krx=build/bin/krx

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# OLD is a real program; NEW is the same program with a few bytes changed
# and a block inserted, the shape of a small bug-fix release.
cp "$(command -v ls)" "$work/old.bin"
python3 - "$work/old.bin" "$work/new.bin" <<'PY'
import sys
data = bytearray(open(sys.argv[1], 'rb').read())
for at in range(4096, len(data), 7919):
    data[at] ^= 0x5A
mid = len(data) // 2
data[mid:mid] = b'Trevik sample insertion ' * 40
open(sys.argv[2], 'wb').write(data)
PY

echo "== krx diff: make a patch from old.bin to new.bin =="
$krx diff --label "Sample patch" "$work/old.bin" "$work/new.bin" "$work/sample.krx"
ls -l "$work/old.bin" "$work/new.bin" "$work/sample.krx" | awk '{print "  " $5 "\t" $NF}'
echo
echo "== krx info =="
$krx info "$work/sample.krx"
echo
echo "== krx apply: rebuild new.bin from old.bin =="
$krx apply "$work/sample.krx" "$work/old.bin" "$work/rebuilt.bin"
echo "== krx crc: the rebuilt file equals new.bin =="
$krx crc "$work/new.bin" "$work/rebuilt.bin"
cmp "$work/new.bin" "$work/rebuilt.bin" && echo "identical."
echo
echo "== applying again is refused: the file is already patched =="
$krx apply "$work/sample.krx" "$work/old.bin" "$work/rebuilt.bin" || true
