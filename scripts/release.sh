#!/usr/bin/env bash
# Makes the release archives, from the project root:
#   scripts/release.sh [output folder]          (out/release by default)
# veltodb-upgrade-<version>-win64.zip and
# veltodb-upgrade-<version>-linux-x86_64.tar.gz, with SHA256SUMS of both.
# Each is a release build (cmake -DVU_RELEASE=ON: stripped, reproducible)
# in its own folder under build-release/ (or $VU_RELEASE_BUILD_DIR), packed
# by CPack.  SOURCE_DATE_EPOCH, the commit's date unless already set, is
# the only date in them.  The Windows build takes SQLite's package from
# $VU_SQLITE_PACKAGE, or fetches it once into build-release/.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
out=${1:-out/release}
builds=${VU_RELEASE_BUILD_DIR:-build-release}
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 2 ] || jobs=2

scripts/deps.sh
scripts/deps-windows.sh

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
fi
export SOURCE_DATE_EPOCH

mkdir -p "$builds"
package=${VU_SQLITE_PACKAGE:-}
if [ -z "$package" ]; then
  npm_package=$(sed -n 's/^set(VU_SQLITE_NPM_PACKAGE "\(.*\)")$/\1/p' cmake/sqlite.cmake)
  package=$builds/$(echo "$npm_package" | tr '@' '-').tgz
  if [ ! -f "$package" ]; then
    (cd "$builds" && npm pack "$npm_package" --ignore-scripts --silent >/dev/null)
  fi
fi
package=$(realpath "$package")

# Builds one platform and packs it: release_build FOLDER CPACK-GENERATOR CMAKE-ARGS...
release_build() {
  local dir=$1 generator=$2
  shift 2
  cmake -S . -B "$dir" --no-warn-unused-cli -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVU_RELEASE=ON -DVU_BUILD_TESTS=OFF "$@" >/dev/null
  cmake --build "$dir" -j"$jobs" --target veltodb-upgrade veltodb veltodb-doctor
  rm -rf "$dir/package"
  cpack --config "$dir/CPackConfig.cmake" -G "$generator" -B "$dir/package" >/dev/null
}

release_build "$builds/windows" ZIP -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64-x86_64.cmake \
  -DVU_SQLITE_PACKAGE="$package"
release_build "$builds/linux" TGZ

rm -rf "$out"
mkdir -p "$out"
cp "$builds"/windows/package/veltodb-upgrade-*-win64.zip "$builds"/linux/package/veltodb-upgrade-*-linux-*.tar.gz "$out"/
(cd "$out" && sha256sum -- *.zip *.tar.gz >SHA256SUMS)

echo
echo "Release archives in $out (SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH, $(($(date +%s) - start)) s):"
(cd "$out" && ls -l -- *.zip *.tar.gz && cat SHA256SUMS)
