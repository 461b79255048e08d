#!/usr/bin/env bash
# How a build and a release name themselves, in a scratch git work tree:
#   check_identity.sh SOURCE_DIR
# - cmake/commit.cmake writes the commit's 12 hex digits and the plain
#   version for a clean tree; "-modified" once a tracked file changes or an
#   untracked one appears; "unknown" where the folder is not the top of a
#   work tree (a copy inside another checkout); a given commit as given;
# - scripts/identity.sh says the same to the release scripts;
# - scripts/release.sh refuses a version CHANGELOG.md has no section for,
#   before it builds anything.
set -euo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}
tree=$work/tree
mkdir -p "$tree/scripts" "$tree/cmake"
cp "$src/CMakeLists.txt" "$src/CHANGELOG.md" "$tree/"
cp "$src/scripts/release.sh" "$src/scripts/identity.sh" "$tree/scripts/"
cp "$src/cmake/commit.cmake" "$tree/cmake/"
version=$(sed -n 's/^project(veltodb_upgrade VERSION \([0-9.]*\).*/\1/p' "$tree/CMakeLists.txt")
cd "$tree"
git init -q .
git -c user.name=t -c user.email=t@t add -A
git -c user.name=t -c user.email=t@t commit -q -m sources
commit=$(git rev-parse --short=12 HEAD)

header() {  # header DIR [COMMIT MODIFIED]: what the build's header says
  cmake -DSOURCE="$1" -DOUTPUT="$work/commit.h" -DVERSION="$version" ${2:+-DCOMMIT=$2} ${3:+-DMODIFIED=$3} \
    -P "$tree/cmake/commit.cmake"
  sed -n 's/^#define \(VU_COMMIT\|VU_RELEASE_VERSION\) "\(.*\)"$/\2/p' "$work/commit.h" | tr '\n' ' '
}
identity() {  # what scripts/identity.sh says, in DIR
  (cd "$1" && unset VU_COMMIT VU_SOURCE_MODIFIED && . "$tree/scripts/identity.sh" && echo "$VU_COMMIT $VU_RELEASE_VERSION ")
}
expect() {  # expect WHAT GOT WANT
  [ "$2" = "$3" ] || fail "$1: '$2', not '$3'"
}

expect "clean tree" "$(header "$tree")" "$commit $version "
expect "clean tree (identity.sh)" "$(identity "$tree")" "$commit $version "
echo "changed" >>CHANGELOG.md
expect "a tracked file changed" "$(header "$tree")" "$commit $version-modified "
expect "a tracked file changed (identity.sh)" "$(identity "$tree")" "$commit $version-modified "
git checkout -q CHANGELOG.md
: >stray.cpp
expect "an untracked file" "$(header "$tree")" "$commit $version-modified "
rm stray.cpp
expect "given" "$(header "$tree" 0123456789ab ON)" "0123456789ab $version-modified "
mkdir -p "$tree/build-copy"
expect "a copy inside the work tree" "$(header "$tree/build-copy")" "unknown $version "
rmdir "$tree/build-copy"

# No section for the version: refused at once.
sed -i "s/^## $version\$/## 0.0.1/" CHANGELOG.md
git -c user.name=t -c user.email=t@t commit -q -am "changelog without the version"
status=0
out=$(scripts/release.sh "$work/out" 2>&1) || status=$?
[ "$status" = 1 ] || fail "release.sh without a CHANGELOG.md section exited $status: $out"
echo "$out" | grep -q "CHANGELOG.md has no section \"## $version\"" || fail "release.sh said: $out"
[ ! -e "$work/out" ] || fail "release.sh made $work/out"

[ "$failed" = 0 ] || exit 1
echo "check_identity: commit, -modified, unknown and the CHANGELOG.md refusal as they should be"
