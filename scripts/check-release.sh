#!/usr/bin/env bash
# Makes the release archives (scripts/release.sh, into out/release) and
# checks them as a user and a support desk would get them:
# - the checksums of the archives and of the files in each verify;
# - each archive holds exactly its six files, README.txt with Windows line
#   breaks in the zip and Linux ones in the tarball;
# - the Windows files' version resources, manifests and imports
#   (tests/check_pe.py --release: also no time stamp, no symbols, no build
#   path); the Linux programs carry RUNPATH $ORIGIN and no symbols, and no
#   Linux file needs a libsqlite3 (SQLite is built in);
# - from the unpacked archives, in a new client folder, both programs start
#   (the Windows ones under Wine): `veltodb-upgrade 0` exits 0 and leaves
#   veltodb.dat at the schema version `veltodb-doctor --version` names,
#   which each README names too, and the doctor and the upgrade tool's
#   usage print the release's version and commit;
# - the release names itself (scripts/identity.sh): from sources that
#   differ from their commit its version, and so its archives' names, are
#   marked "-modified"; the Windows files' comments name the commit and
#   their company is CMakeLists.txt's VU_COMPANY;
# - reproducibility: the archives' normalizing gives the same bytes for the
#   same files however they were packed, and the same sources copied to
#   another folder and built again there give byte-identical archives
#   (--quick skips this second build).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
second=yes
[ "${1:-}" = "--quick" ] && second=no

scripts/deps.sh
scripts/deps-windows.sh --wine
python=/usr/bin/python3
[ -x "$python" ] || python=python3

export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
. scripts/identity.sh
scripts/release.sh out/release

version=$VU_RELEASE_VERSION
commit=$VU_COMMIT
company=$(sed -n 's/^set(VU_COMPANY "\(.*\)")$/\1/p' CMakeLists.txt)
echo "== the release: $version, commit $commit$([ "$VU_SOURCE_MODIFIED" = ON ] && echo ", from modified sources")"
win=veltodb-upgrade-$version-win64
lin=veltodb-upgrade-$version-linux-x86_64
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

work=$(mktemp -d)
export WINEPREFIX=$work/wineprefix
cleanup() {
  if [ -d "$WINEPREFIX" ]; then wineserver -k >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "== checksums"
(cd out/release && sha256sum -c SHA256SUMS) || fail "the archives' SHA256SUMS"
[ -f "out/release/$win.zip" ] || fail "no $win.zip"
[ -f "out/release/$lin.tar.gz" ] || fail "no $lin.tar.gz"
mkdir -p "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$repo/out/release/$win.zip" && cmake -E tar xf "$repo/out/release/$lin.tar.gz")
for dir in "$win" "$lin"; do
  (cd "$work/unpacked/$dir" && sha256sum -c SHA256SUMS) || fail "SHA256SUMS inside $dir"
done

echo "== contents"
expect_files() {
  local dir=$1
  shift
  local have want
  have=$(cd "$work/unpacked/$dir" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ')
  want=$(printf '%s\n' "$@" | LC_ALL=C sort | tr '\n' ' ')
  [ "$have" = "$want" ] || fail "$dir holds: $have; expected: $want"
}
expect_files "$win" README.txt README.zh-CN.txt SHA256SUMS support.md support.zh-CN.md updater-contract.md updater-contract.zh-CN.md veltodb-doctor.exe veltodb-upgrade.exe veltodb.dll
expect_files "$lin" README.txt README.zh-CN.txt SHA256SUMS support.md support.zh-CN.md updater-contract.md updater-contract.zh-CN.md veltodb-doctor veltodb-upgrade veltodb.dll
lines=$(wc -l <"$work/unpacked/$win/README.txt")
crlf=$(grep -c $'\r$' "$work/unpacked/$win/README.txt" || true)
[ "$lines" -gt 20 ] && [ "$lines" = "$crlf" ] || fail "$win/README.txt: $crlf of $lines lines end in CR LF"
! grep -q $'\r' "$work/unpacked/$lin/README.txt" || fail "$lin/README.txt has CR line ends"
for dir in "$win" "$lin"; do
  grep -q "version $version" "$work/unpacked/$dir/README.txt" || fail "$dir/README.txt does not name version $version"
  # The Chinese README: UTF-8 with its byte order mark, naming the version.
  zh="$work/unpacked/$dir/README.zh-CN.txt"
  [ "$(head -c 3 "$zh" | od -An -tx1 | tr -d ' ')" = efbbbf ] || fail "$dir/README.zh-CN.txt has no UTF-8 byte order mark"
  iconv -f UTF-8 -t UTF-8 "$zh" >/dev/null || fail "$dir/README.zh-CN.txt is not UTF-8"
  grep -q "版本 $version" "$zh" || fail "$dir/README.zh-CN.txt does not name version $version"
done
zh_lines=$(wc -l <"$work/unpacked/$win/README.zh-CN.txt")
zh_crlf=$(grep -c $'\r$' "$work/unpacked/$win/README.zh-CN.txt" || true)
[ "$zh_lines" -gt 20 ] && [ "$zh_lines" = "$zh_crlf" ] || fail "$win/README.zh-CN.txt: $zh_crlf of $zh_lines lines end in CR LF"

echo "== the archives' bytes depend on their files only"
"$python" tests/check_normalize_archive.py cmake/normalize_archive.py "out/release/$win.zip" \
  "out/release/$lin.tar.gz" || fail "tests/check_normalize_archive.py"

echo "== Windows files"
"$python" tests/check_pe.py --release --forbid "$repo" --forbid "$repo/build-release" --company "$company" \
  --commit "$commit" "$version" \
  "$work/unpacked/$win/veltodb-upgrade.exe" "$work/unpacked/$win/veltodb.dll" \
  "$work/unpacked/$win/veltodb-doctor.exe" || fail "tests/check_pe.py"

echo "== Linux files"
for name in veltodb-upgrade veltodb-doctor veltodb.dll; do
  file=$work/unpacked/$lin/$name
  if [ "$name" != veltodb.dll ]; then
    runpath=$(readelf -d "$file" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
    [ "$runpath" = '$ORIGIN' ] || fail "$name: RUNPATH is '$runpath', not \$ORIGIN"
    ! readelf -d "$file" | grep -q '(RPATH)' || fail "$name has an RPATH (searched before LD_LIBRARY_PATH)"
  fi
  ! readelf -d "$file" | grep '(NEEDED)' | grep -q -i sqlite || fail "$name needs a SQLite library: $(readelf -d "$file" | grep '(NEEDED)')"
  sections=$(readelf -S -W "$file" | grep -o -E '\.(symtab|debug_[a-z]+)' | sort -u | tr '\n' ' ' || true)
  [ -z "$sections" ] || fail "$name is not stripped: $sections"
  ! grep -q -F "$repo" "$file" || fail "$name holds the build's path $repo"
  echo "$name: ${runpath:+RUNPATH $runpath, }no libsqlite3 needed, stripped, no build path"
  runpath=
done

echo "== a new client folder"
run_client() {  # run_client OS: prints what the programs said
  local os=$1 dir exe= status
  if [ "$os" = windows ]; then
    dir="$work/windows/客户端 folder"
    exe=.exe
  else
    dir="$work/linux/客户端 folder"
  fi
  mkdir -p "$dir"
  cp "$work/unpacked/$([ "$os" = windows ] && echo "$win" || echo "$lin")"/veltodb* "$dir"/
  local runner=()
  [ "$os" = windows ] && runner=(wine)
  status=0
  (cd "$dir" && "${runner[@]}" "./veltodb-upgrade$exe" 0 >"$work/$os-upgrade.out" 2>&1 </dev/null) || status=$?
  [ "$status" = 0 ] || fail "$os: veltodb-upgrade 0 exited $status: $(cat "$work/$os-upgrade.out")"
  grep -q 'Execute Finished!' "$work/$os-upgrade.out" || fail "$os: veltodb-upgrade printed no progress line"
  status=0
  (cd "$dir" && "${runner[@]}" "./veltodb-doctor$exe" --version >"$work/$os-doctor.out" 2>&1 </dev/null) || status=$?
  [ "$status" = 0 ] || fail "$os: veltodb-doctor --version exited $status"
  # The schema version the programs were built for, as the doctor says it.
  local db schema
  schema=$(sed -n 's/^configuration database schema version \([0-9][0-9]*\),.*/\1/p' "$work/$os-doctor.out" | tr -d '\r')
  [ -n "$schema" ] || fail "$os: veltodb-doctor --version names no schema version: $(cat "$work/$os-doctor.out")"
  db=$(sqlite3 "$dir/veltodb.dat" 'select dbversion from verinfo;' 2>&1 || true)
  [ "$db" = "$schema" ] || fail "$os: veltodb.dat is at dbversion '$db', not $schema"
  [ "$(head -n 1 "$work/$os-doctor.out" | tr -d '\r')" = "veltodb-doctor $version (commit $commit)" ] ||
    fail "$os: veltodb-doctor --version said: $(cat "$work/$os-doctor.out")"
  (cd "$dir" && "${runner[@]}" "./veltodb-upgrade$exe" --version >"$work/$os-usage.out" 2>&1 </dev/null) ||
    fail "$os: veltodb-upgrade --version exited $?"
  [ "$(head -n 1 "$work/$os-usage.out" | tr -d '\r')" = "veltodb-upgrade $version (commit $commit)" ] ||
    fail "$os: veltodb-upgrade --version said: $(head -n 3 "$work/$os-usage.out")"
  # The READMEs name that schema version, and no other.
  local readme
  readme=$(cat "$work/unpacked/$([ "$os" = windows ] && echo "$win" || echo "$lin")"/README*.txt)
  grep -q "schema version $schema;" <<<"$readme" && grep -q "结构版本 $schema；" <<<"$readme" ||
    fail "$os: the READMEs do not say schema version $schema"
  echo "$os: veltodb-upgrade 0 exited 0, dbversion $db; $(head -n 1 "$work/$os-doctor.out" | tr -d '\r')"
}
run_client linux
(
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
  wineserver -p </dev/null >/dev/null 2>&1
  wine wineboot.exe -i </dev/null >/dev/null 2>&1
  run_client windows
  [ "$failed" = 0 ]
) || failed=1

if [ "$second" = yes ]; then
  echo "== reproducibility: the same sources built again in another folder"
  copy=$work/elsewhere/sources
  mkdir -p "$copy"
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    tar --null -T - -cf - | tar -xf - -C "$copy"
  npm_package=$(sed -n 's/^set(VU_SQLITE_NPM_PACKAGE "\(.*\)")$/\1/p' cmake/sqlite.cmake)
  (cd "$copy" && VU_SQLITE_PACKAGE=$repo/build-release/$(echo "$npm_package" | tr '@' '-').tgz \
    VU_RELEASE_BUILD_DIR=$work/elsewhere/builds scripts/release.sh "$work/elsewhere/out") >"$work/second.log" 2>&1 ||
    { cat "$work/second.log"; fail "the second release build"; }
  for archive in "$win.zip" "$lin.tar.gz"; do
    if cmp -s "out/release/$archive" "$work/elsewhere/out/$archive"; then
      echo "$archive: byte-identical ($(sha256sum <"out/release/$archive" | cut -c1-16)...)"
    else
      fail "$archive differs between the two builds"
      mkdir -p "$work/second-unpacked"
      (cd "$work/second-unpacked" && cmake -E tar xf "$work/elsewhere/out/$archive")
      dir=${archive%.zip}
      dir=${dir%.tar.gz}
      for f in "$work/unpacked/$dir"/*; do
        cmp -s "$f" "$work/second-unpacked/$dir/$(basename "$f")" || echo "  differs: $dir/$(basename "$f")"
      done
    fi
  done
fi

if [ "$failed" != 0 ]; then
  echo "check-release: FAILED"
  exit 1
fi
echo "check-release: the release archives are as they should be"
