#!/usr/bin/env bash
# Sets up, builds and runs every test twice: once as built for use, once under
# AddressSanitizer and UndefinedBehaviorSanitizer. Any failure or sanitizer
# finding fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh $(cat scripts/build-deps.txt)
jobs=$(nproc)

run_suite() {  # build-dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure
}

echo "== tests =="
run_suite build
echo "== tests under ASan and UBSan =="
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  run_suite build-sanitize -DTREVIK_SANITIZE=ON
echo "== fuzzing, briefly =="
scripts/fuzz.sh 25
