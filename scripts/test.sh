#!/usr/bin/env bash
# Sets up, checks the formatting of the sources, and builds and runs every
# test twice: once as built for use, once under AddressSanitizer and
# UndefinedBehaviorSanitizer. Any failure, sanitizer finding or badly
# formatted source fails the run. The last line counts the tests of every stage:
# "N passed, N failed".
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh $(cat scripts/build-deps.txt)
jobs=$(nproc)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
passed=0
failed=0

# Adds the counts of a stage's output to the totals: ctest's closing line
# ("97% tests passed, 3 tests failed out of 100") or fuzz.sh's ("fuzz: 4
# passed, 0 failed"). A stage that stopped before it counted anything (a
# build that failed) counts as one failure.
tally() {
  local counts
  counts=$(sed -nE -e 's/^[0-9]+% tests passed, ([0-9]+) tests? failed out of ([0-9]+)$/\2 \1/p' \
    -e 's/^fuzz: ([0-9]+) passed, ([0-9]+) failed$/\1 \2 fuzz/p' "$log" | tail -n 1)
  set -- $counts
  if [ $# -eq 3 ]; then
    passed=$((passed + $1)) failed=$((failed + $2))
  elif [ $# -eq 2 ]; then
    passed=$((passed + $1 - $2)) failed=$((failed + $2))
  else
    failed=$((failed + 1))
  fi
}

run_suite() {  # build-dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure
}

echo "== formatting =="
# Every C and C++ source as clang-format (with .clang-format) would write it.
if git ls-files '*.c' '*.cpp' '*.h' | xargs clang-format --dry-run --Werror; then
  passed=$((passed + 1))
else
  echo "run: git ls-files '*.c' '*.cpp' '*.h' | xargs clang-format -i"
  failed=$((failed + 1))
fi
echo "== tests =="
run_suite build 2>&1 | tee "$log" || true
tally
echo "== tests under ASan and UBSan =="
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  run_suite build-sanitize -DTREVIK_SANITIZE=ON 2>&1 | tee "$log" || true
tally
echo "== fuzzing, briefly =="
scripts/fuzz.sh 25 2>&1 | tee "$log" || true
tally

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
