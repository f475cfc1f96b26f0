#!/usr/bin/env bash
# The layout rules the compiler cannot see. The kit's driver and the engine's
# core, compact and encoder make no system call: what the system offers
# reaches the driver through platform/ and the engine through engine/io,
# where each system's implementation goes beside the POSIX one. And libkrx,
# which serves any program, names nothing of the kit.
# usage: layout_test.sh SOURCE_DIR
set -uo pipefail
root=$1
status=0
fail() {
  echo "FAIL: $1" >&2
  echo "$2" >&2
  status=1
}

# The system's headers, the C++ library's face of the file system, and the
# calls themselves (a header of io's may bring their declarations along).
headers='#include <(sys/|unistd\.h|fcntl\.h|dirent\.h|utime\.h|malloc\.h|windows\.h|filesystem>|cerrno>|errno\.h)'
calls='(^|[^.>_[:alnum:]])(::)?(open|openat|close|read|write|pread|pwrite|lseek|fsync|fchmod|chmod|stat|lstat|fstat|unlink|rename|utime|mmap|munmap|flock|mallopt)\(|\berrno\b'
for dir in driver engine/core engine/compact engine/encoder; do
  sources=("$root/$dir"/*.cpp "$root/$dir"/*.h)
  found=$(grep -nE "$headers" "${sources[@]}")
  [ -z "$found" ] || fail "$dir includes a system header:" "$found"
  found=$(grep -nE "$calls" "${sources[@]}" | grep -vE '^[^:]+:[0-9]+:\s*//')
  [ -z "$found" ] || fail "$dir calls the system:" "$found"
done

found=$(grep -rni --include='*.cpp' --include='*.h' trevik "$root/engine")
[ -z "$found" ] || fail "the engine names the kit:" "$found"
exit $status
