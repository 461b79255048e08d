#!/usr/bin/env bash
# Builds the Windows binaries with the MinGW-w64 cross compiler and runs the
# test suite under Wine, in a throwaway Wine prefix.  The end-to-end tests
# compare the Windows program's databases with those that the Linux build
# makes from the same new client folder.
#
# The build is the Windows release build, with the tests: in the folder
# scripts/release.sh packs (build-release/windows, or under
# $VU_RELEASE_BUILD_DIR), configured as it configures it.  So the tests run
# what ships, and the release packs it without compiling it again.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/deps-windows.sh --wine
jobs=$(nproc 2>/dev/null || echo 2)
. scripts/timed.sh
repo=$(pwd)

# The Linux build's result for a new client folder: the argument 0, with an
# (empty) arbitrage database present.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVU_DEBUG_INFO=lines >/dev/null
cmake --build build -j"$jobs" --target veltodb-upgrade veltodb
reference=$(mktemp -d)
export WINEPREFIX
WINEPREFIX=$(mktemp -d)
# Wine's refused starts, each retried (tests/CMakeLists.txt, wine-run.sh):
# counted into a file, and the count printed at the end, passed or failed.
# A VU_WINE_RETRIES given is added to (.ci/run counts the whole run's).
if [ -z "${VU_WINE_RETRIES:-}" ]; then
  export VU_WINE_RETRIES=$reference.retries
  : >"$VU_WINE_RETRIES"
  own_retries=$VU_WINE_RETRIES
fi
cleanup() {
  local status=$?
  wineserver -k >/dev/null 2>&1 || true
  local refused
  refused=$(grep -c '' "$VU_WINE_RETRIES" 2>/dev/null || true)
  echo "Wine refused ${refused:-0} program starts so far, each started again" \
    "($(grep -c '^wine-run.sh' "$VU_WINE_RETRIES" 2>/dev/null || true) by wine-run.sh," \
    "$(grep -c '^CreateProcess' "$VU_WINE_RETRIES" 2>/dev/null || true) by the tests)"
  rm -rf "$WINEPREFIX" "$reference" ${own_retries:+"$own_retries"}
  exit "$status"
}
trap cleanup EXIT
: >"$reference/NewArbitrage.dat"
(cd "$reference" && "$repo/build/bin/veltodb-upgrade" 0 >/dev/null)
export VU_REFERENCE_DIR="Z:$reference"

# Wine: silent, no Mono or Gecko installers, no display; its standard
# output always goes to a file or a pipe, never a terminal.  One wineserver
# serves the whole run, with Wine's background programs started once with
# no output of ours (see tests/CMakeLists.txt); it is stopped on exit.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
wineserver -p </dev/null >/dev/null 2>&1
wine wineboot.exe -i </dev/null >/dev/null 2>&1

export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
windows=${VU_RELEASE_BUILD_DIR:-build-release}/windows
. scripts/identity.sh
cmake -S . -B "$windows" --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVU_RELEASE=ON -DVU_BUILD_TESTS=ON "${VU_IDENTITY_ARGS[@]}"
cmake --build "$windows" -j"$jobs" </dev/null 2>&1 | cat
ctest --test-dir "$windows" --output-on-failure --no-tests=error -j"$test_jobs" </dev/null
