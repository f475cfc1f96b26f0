#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with clang and libFuzzer (under ASan
# and UBSan) in build-fuzz, and runs each for SECONDS (default 60) on a copy
# of its seed corpus plus its regressions. Fails when a target finds an input
# that crashes, leaks, hangs or runs out of memory: that input is kept under
# build-fuzz/findings/<target>/ and its path printed. Once the fault is fixed,
# the input goes to tests/fuzz/regressions/<target>/, where the ordinary
# tests replay it.
# Usage: scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
scripts/deps.sh $(cat scripts/build-deps.txt)

dir=build-fuzz
targets=(header_reader apply payload_reader round_trip expand product compact)
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTREVIK_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$dir" -j "$(nproc)" --target "${targets[@]/#/fuzz_}" >/dev/null

# Every run writes its input out as files: in memory it is a hundred times
# faster than on a busy disk.
scratch=${TMPDIR:-/tmp}
if [ -d /dev/shm ] && [ -w /dev/shm ]; then scratch=/dev/shm; fi

failed=()
for target in "${targets[@]}"; do
  # The run adds what it learns to a copy, so the tree keeps its small seeds.
  corpus=$dir/corpus/$target
  findings=$dir/findings/$target
  log=$dir/fuzz-$target.log
  rm -rf "$corpus" "$findings"
  mkdir -p "$corpus" "$findings"
  cp tests/fuzz/corpus/"$target"/* "$corpus"/
  inputs=("$corpus")
  [ -d "tests/fuzz/regressions/$target" ] && inputs+=("tests/fuzz/regressions/$target")

  # Inputs are bounded so that every run stays quick; a single input that
  # takes seconds is a hang.
  if TMPDIR=$scratch "$dir/bin/fuzz_$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$findings/" "${inputs[@]}" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: //p' "$log")
    echo "fuzz $target: ${runs:-?} runs in ${seconds}s, nothing found"
    continue
  fi
  failed+=("$target")
  echo "fuzz $target: FAILED (log: $log)"
  tail -n 40 "$log"
  for finding in "$findings"/*; do
    [ -f "$finding" ] || continue
    echo "kept failing input: $finding"
    # CI's clone may be gone by the time someone looks: the bytes are in the log.
    if [ "$(stat -c %s "$finding")" -le 4096 ]; then base64 -w 76 "$finding"; fi
  done
done

echo "fuzz: $((${#targets[@]} - ${#failed[@]})) passed, ${#failed[@]} failed"
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found failing inputs in: ${failed[*]}"
  exit 1
fi
