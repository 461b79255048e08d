#!/usr/bin/env bash
# Builds the Windows binaries, veltodb-upgrade.exe and veltodb.dll, with the
# MinGW-w64 cross compiler, and puts them in one folder (out/windows by
# default) ready to be copied into a client folder.  Both are linked
# statically: they need no DLL but those of Windows itself.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-out/windows}
scripts/deps-windows.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVU_BUILD_TESTS=OFF
cmake --build build-windows -j"$jobs" --target veltodb-upgrade veltodb veltodb-doctor
rm -rf "$out"
cmake --install build-windows --prefix "$out" --strip
echo "Windows binaries in $out:"
ls -l "$out"
