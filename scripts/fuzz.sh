#!/usr/bin/env bash
# Builds and runs the libFuzzer targets (tests/fuzz/), with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer, in build-fuzz/.
#
#   scripts/fuzz.sh TARGET [SECONDS]   one target, 600 seconds unless told
#   scripts/fuzz.sh all [SECONDS]      every target, 60 seconds each, one per core at a time
#   scripts/fuzz.sh list               the targets
#
# Fails on any crash, leak, sanitizer report, broken expectation of the
# target, an input that runs over 2 minutes (a hang) or over 2 GB.  The
# input that did it is left in build-fuzz/artifacts/TARGET/: keep it in
# tests/fuzz/TARGET/ with the fix, where every test build replays it.  What
# a run finds new is kept in build-fuzz/corpus/TARGET/ for the next run;
# tests/fuzz/TARGET/ is read, never written.  The fuzzers run under nice.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
targets=(sqlite_files backup_names doctor_cli doctor_database)

usage() {
  echo "usage: scripts/fuzz.sh TARGET|all|list [SECONDS]  (targets: ${targets[*]})" >&2
  exit 2
}
[ $# -ge 1 ] || usage
what=$1
if [ "$what" = list ]; then
  printf '%s\n' "${targets[@]}"
  exit 0
fi
if [ "$what" = all ]; then
  run=("${targets[@]}")
  seconds=${2:-60}
else
  found=""
  for t in "${targets[@]}"; do [ "$t" = "$what" ] && found=1; done
  [ -n "$found" ] || usage
  run=("$what")
  seconds=${2:-600}
fi
case $seconds in '' | *[!0-9]*) usage ;; esac

scripts/deps.sh clang libclang-rt-14-dev python3
build=$root/build-fuzz
# Line tables only (-g1): a report's stack names files and lines all the same.
cmake -S . -B "$build" -DVU_FUZZ=ON -DVU_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVU_DEBUG_INFO=lines \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" --target "${run[@]/#/vu_fuzz_}"

# The longest input each takes (the databases are whole files); a command
# line is short, and tried at its full length from the start.
options() {
  case $1 in
    doctor_database) echo -max_len=131072 ;;
    sqlite_files) echo -max_len=16384 ;;
    doctor_cli) echo -max_len=512 -len_control=0 ;;
    *) echo -max_len=4096 ;;
  esac
}

# One target per core at a time: each runs for its own time, side by side.
fuzz_one() {
  local t=$1
  local corpus=$build/corpus/$t
  local artifacts=$build/artifacts/$t
  # The doctor's private copies and the targets' scratch folders.
  local tmp=$build/tmp/$t
  mkdir -p "$corpus" "$artifacts" "$tmp"
  local status=0
  TMPDIR=$tmp ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=64 UBSAN_OPTIONS=print_stacktrace=1 \
    nice -n 19 "$build/fuzz/vu_fuzz_$t" "$corpus" "$root/tests/fuzz/$t" \
    -dict="$root/tests/fuzz/$t.dict" $(options "$t") -max_total_time="$seconds" \
    -timeout=120 -rss_limit_mb=2048 -artifact_prefix="$artifacts/" -print_final_stats=1 \
    2>"$build/$t.log" || status=$?
  echo "$status" >"$build/$t.status"
}
cores=$(nproc 2>/dev/null || echo 2)
pids=()
for t in "${run[@]}"; do
  echo "== $t: $seconds s" >&2
  rm -f "$build/$t.status"
  fuzz_one "$t" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$cores" ]; then
    wait "${pids[0]}"
    pids=("${pids[@]:1}")
  fi
done
wait
failed=()
for t in "${run[@]}"; do
  echo "== $t" >&2
  grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE|^Done' "$build/$t.log" >&2 || true
  status=$(cat "$build/$t.status" 2>/dev/null || echo "no status")
  if [ "$status" != 0 ]; then
    echo "== $t FAILED ($status): $build/$t.log, input in $build/artifacts/$t/" >&2
    tail -n 40 "$build/$t.log" >&2
    failed+=("$t")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: ${run[*]}: no fault in $seconds s each" >&2
