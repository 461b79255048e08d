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
#
# A release names its commit (scripts/identity.sh): the programs'
# --version and usage texts and the Windows files' comments carry it.  From
# sources that differ from their commit (an uncommitted change, a file not
# yet added) the release is made all the same, but marked: its version is
# <version>-modified, in the archives' names, the READMEs, the programs'
# texts and the version resources, and a warning says so.  CHANGELOG.md
# must have a section for the version ("## <version>"), or no release is
# made.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
. scripts/identity.sh
version=$(sed -n 's/^project(veltodb_upgrade VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
if ! grep -q -E "^## \[?${version//./\\.}\]?( |$)" CHANGELOG.md 2>/dev/null; then
  echo "release: CHANGELOG.md has no section \"## $version\" for this version: say what it changes first" >&2
  exit 1
fi
if [ "$VU_SOURCE_MODIFIED" = ON ]; then
  echo "release: WARNING: the sources differ from commit $VU_COMMIT; the release is marked $VU_RELEASE_VERSION" >&2
  (git status --short --untracked-files=normal 2>/dev/null || true) | head -n 20 >&2
fi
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
  cmake -S . -B "$dir" --no-warn-unused-cli -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVU_RELEASE=ON -DVU_BUILD_TESTS=OFF \
    "${VU_IDENTITY_ARGS[@]}" "$@" >/dev/null
  cmake --build "$dir" -j"$jobs" --target veltodb-upgrade veltodb veltodb-doctor
  rm -rf "$dir/package"
  cpack --config "$dir/CPackConfig.cmake" -G "$generator" -B "$dir/package" >/dev/null
}

release_build "$builds/windows" ZIP -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64-x86_64.cmake \
  -DVU_SQLITE_PACKAGE="$package"
release_build "$builds/linux" TGZ

rm -rf "$out"
mkdir -p "$out"
cp "$builds/windows/package/veltodb-upgrade-$VU_RELEASE_VERSION-win64.zip" \
  "$builds"/linux/package/veltodb-upgrade-"$VU_RELEASE_VERSION"-linux-*.tar.gz "$out"/
(cd "$out" && sha256sum -- *.zip *.tar.gz >SHA256SUMS)

echo
echo "Release archives in $out ($VU_RELEASE_VERSION, commit $VU_COMMIT, SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH, $(($(date +%s) - start)) s):"
(cd "$out" && ls -l -- *.zip *.tar.gz && cat SHA256SUMS)
