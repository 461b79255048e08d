#!/usr/bin/env bash
# Builds everything and runs every test: the normal build, the same tests
# under AddressSanitizer and UndefinedBehaviorSanitizer, then the Windows
# build and its tests under Wine, then the release archives.  Each stage
# prints its wall time at its end.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/timed.sh
scripts/deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
ram_temp
trap ram_temp_cleanup EXIT

build() {
  cmake -S . -B "$1" "${@:2}" -DVU_BUILD_TESTS=ON -DVU_DEBUG_INFO=lines >/dev/null
  cmake --build "$1" -j"$jobs"
}

timed "build (normal)" build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
timed "tests (normal)" ctest --test-dir build --output-on-failure --no-tests=error -j"$test_jobs"

# Our code at -O1 under the sanitizers.  SQLite itself is always optimised
# and never instrumented (cmake/sqlite.cmake): the normal build's is linked.
timed "build (sanitizers)" build build-sanitize -DCMAKE_BUILD_TYPE=Debug -DVU_SANITIZE=ON \
  -DVU_SQLITE_LIBRARY="$(pwd)/build/libvu_sqlite3.a"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  timed "tests (sanitizers)" ctest --test-dir build-sanitize --output-on-failure --no-tests=error -j"$test_jobs"

timed "Windows: build and tests under Wine" scripts/test-windows.sh

# The release archives: made, unpacked, read back, run, and made again
# elsewhere to compare byte for byte.
timed "release check" scripts/check-release.sh
