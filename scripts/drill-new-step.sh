#!/usr/bin/env bash
# The new-step drill: in a scratch copy of the tree, adds a real step (a new
# column on LISTCOLUMNS, the table the oldest steps fill by position, and a
# default row in PANESCONFIG) at the next schema version exactly as
# the README's "Adding an upgrade step" says: its statements, one row of the
# step table and kSchemaVersion.  Then it builds what the tests need,
# regenerates the golden files and the new version's frozen fixture with
# VU_UPDATE_GOLDEN=1, checks that the release's READMEs name the new
# version and not the old one, and runs every test.  Nothing else is
# edited: the drill fails when a test or a README still needs a hand edit
# for a new step.
#
#   scripts/drill-new-step.sh [SCRATCH_DIR]   (default: a temporary folder, removed after)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)
. scripts/timed.sh

if [ $# -ge 1 ]; then
  work=$1
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
tree=$work/tree
rm -rf "$tree"
mkdir -p "$tree"
# The tree as it stands (uncommitted changes included), without builds.
tar -C "$root" --exclude=./.git --exclude='./build*' --exclude=./out --exclude=./demo -cf - . | tar -C "$tree" -xf -

old=$(sed -n 's/^constexpr int kSchemaVersion = \([0-9][0-9]*\);.*/\1/p' "$tree/src/ladder/ladder.cpp")
if [ -z "$old" ]; then
  echo "drill: no kSchemaVersion in src/ladder/ladder.cpp" >&2
  exit 1
fi
step=$old
new=$((old + 1))
last=$(ls "$tree"/src/ladder/steps_*.h | sort | tail -n 1)
echo "== drill: step $step (schema version $old -> $new) in $(basename "$last")"

# 1. The statements, at the end of the last step file.
python3 - "$last" "$step" <<'PY'
import sys
path, step = sys.argv[1], sys.argv[2]
text = open(path, encoding="utf-8").read()
end = text.rindex("}  // namespace ladder::steps")
block = (f"// Step {step}: list columns gain a note; a new pane (the new-step drill).\n"
         f"inline constexpr runner::Statement kStep{step}[] = {{\n"
         f"    Sql(kFailNlSql, \"alter table LISTCOLUMNS add drillnote varchar(20) default '-';\"),\n"
         f"    Sql(kFailNlSql, \"insert into panesconfig values(90,'drill pane',0,0,0,' ');\"),\n"
         f"}};\n\n")
open(path, "w", encoding="utf-8").write(text[:end] + block + text[end:])
PY
# 2. The table: one row at the end of kSteps, and the schema version.
python3 - "$tree/src/ladder/ladder.cpp" "$step" <<'PY'
import sys
path, step = sys.argv[1], sys.argv[2]
text = open(path, encoding="utf-8").read()
start = text.index("constexpr Step kSteps[] = {")
end = text.index("\n};", start)
row = f"\n    MakeStep({step}, \"note column of LISTCOLUMNS, pane 90\", u8\"LISTCOLUMNS 的备注列，窗格 90\", kStep{step}),"
open(path, "w", encoding="utf-8").write(text[:end] + row + text[end:])
PY
sed -i "s/^constexpr int kSchemaVersion = $old;/constexpr int kSchemaVersion = $new;/" "$tree/src/ladder/ladder.cpp"

# 3. Build what the tests need (the normal build), regenerate the golden
# files and make the new version's frozen fixture.
cmake -S "$tree" -B "$tree/build" -DVU_BUILD_TESTS=ON -DVU_DEBUG_INFO=lines >/dev/null
cmake --build "$tree/build" -j"$jobs" --target vu_tests
(cd "$tree" && VU_UPDATE_GOLDEN=1 build/bin/vu_tests \
  --gtest_filter='FullLadder.*:FrozenDatabases.EverySchemaVersionHasItsFrozenFixture:DoctorLanguage.*' >/dev/null)
if [ ! -s "$tree/tests/data/config_v$new.sql" ]; then
  echo "drill: no frozen fixture tests/data/config_v$new.sql was made" >&2
  exit 1
fi
if ! grep -q "^== step $step" "$tree/tests/data/all_fail_run.transcript"; then
  echo "drill: the regenerated transcript has no block for step $step" >&2
  exit 1
fi
# The READMEs a release of the new tree carries (the build writes them as a
# release would) name the new schema version, and nowhere the old one.
for readme in README.txt README.zh-CN.txt; do
  file=$tree/build/packaging/$readme
  if ! grep -q -E "(schema version|结构版本) $new[;；]" "$file"; then
    echo "drill: $readme does not say schema version $new" >&2
    exit 1
  fi
  if grep -n -w "$old" "$file" >&2; then
    echo "drill: $readme still names the old schema version $old (above)" >&2
    exit 1
  fi
done
echo "== drill: the READMEs say schema version $new"
echo "== drill: golden files regenerated:"
diff -rq "$root/tests/data" "$tree/tests/data" || true

# 4. Every test, with no other edit.
ctest --test-dir "$tree/build" --output-on-failure --no-tests=error -j"$test_jobs"
echo "== drill: a new step took its statements, one table row and kSchemaVersion; every test passes"
