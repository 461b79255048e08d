#!/usr/bin/env bash
# Builds and runs the libFuzzer targets (tests/fuzz/), with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer, in build-fuzz/.
#
#   scripts/fuzz.sh ci [TARGET]        the gate (.ci/run): every target (or one)
#                                      replays its kept inputs, then fuzzes a fixed
#                                      number of runs from a seed fixed per commit
#   scripts/fuzz.sh TARGET [SECONDS]   a free run of one target, 600 seconds unless told
#   scripts/fuzz.sh all [SECONDS]      every target, 60 seconds each, one per core at a time
#   scripts/fuzz.sh keep TARGET|all    adds what free runs found to the kept inputs
#   scripts/fuzz.sh list               the targets
#
# The gate gives the same answer for the same commit on any machine: the
# inputs are tests/fuzz/TARGET/ only, the seed is the commit's (its first
# eight hex digits; VU_FUZZ_SEED overrides it, to replay another), and each
# target runs its number of inputs (runs() below), however fast the
# machine.  (The targets that write and read files see the files' times,
# which move from run to run: their later inputs may differ.)  A free run starts from a random
# seed and its own findings of earlier runs as well.
#
# Fails on any crash, leak, sanitizer report, broken expectation of the
# target, an input that runs over 2 minutes (a hang) or over 2 GB.  The
# input that did it is left in build-fuzz/artifacts/TARGET/: keep it in
# tests/fuzz/TARGET/ with the fix, where every test build replays it.  What
# a free run finds new is kept in build-fuzz/corpus/TARGET/ for the next
# run; `keep` merges it into tests/fuzz/TARGET/ (only the inputs that reach
# code the kept ones do not), to be committed.  The fuzzers run under nice.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
targets=(sqlite_files backup_names doctor_cli doctor_database)

usage() {
  echo "usage: scripts/fuzz.sh ci [TARGET] | TARGET|all [SECONDS] | keep TARGET|all | list  (targets: ${targets[*]})" >&2
  exit 2
}
# The targets $1 names: one, or all.
pick() {
  if [ "$1" = all ]; then
    run=("${targets[@]}")
    return
  fi
  local found="" t
  for t in "${targets[@]}"; do [ "$t" = "$1" ] && found=1; done
  [ -n "$found" ] || usage
  run=("$1")
}
[ $# -ge 1 ] || usage
what=$1
mode=free
seconds=0
case $what in
  list)
    printf '%s\n' "${targets[@]}"
    exit 0
    ;;
  ci)
    mode=ci
    pick "${2:-all}"
    ;;
  keep)
    mode=keep
    [ $# -ge 2 ] || usage
    pick "$2"
    ;;
  all)
    pick all
    seconds=${2:-60}
    ;;
  *)
    pick "$what"
    seconds=${2:-600}
    ;;
esac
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

# The gate's number of inputs per target: about 35-40 s of each on one
# core of a two-core CI machine, two targets at a time (the database
# targets open, check and copy whole files; the name parser takes
# microseconds).
runs() {
  case $1 in
    doctor_database) echo 5000 ;;
    sqlite_files) echo 45000 ;;
    doctor_cli) echo 35000 ;;
    *) echo 700000 ;;
  esac
}

if [ "$mode" = keep ]; then
  for t in "${run[@]}"; do
    [ -d "$build/corpus/$t" ] || continue
    before=$(find "$root/tests/fuzz/$t" -type f | wc -l)
    "$build/fuzz/vu_fuzz_$t" -merge=1 $(options "$t") "$root/tests/fuzz/$t" "$build/corpus/$t" 2>"$build/$t.merge.log" || {
      tail -n 20 "$build/$t.merge.log" >&2
      exit 1
    }
    echo "== $t: $(($(find "$root/tests/fuzz/$t" -type f | wc -l) - before)) inputs added to tests/fuzz/$t/" >&2
  done
  exit 0
fi

# Address space randomisation off for the gate, where the system lets a
# program turn it off (setarch -R); otherwise said, and run as it is.
no_aslr=()
if [ "$mode" = ci ]; then
  if setarch "$(uname -m)" -R true 2>/dev/null; then
    no_aslr=(setarch "$(uname -m)" -R)
  else
    echo "fuzz: address space randomisation stays on here: the same seed may take other paths" >&2
  fi
fi

# The gate's seed: the commit's.
seed=${VU_FUZZ_SEED:-}
if [ -z "$seed" ] && [ "$mode" = ci ]; then
  head=$(git rev-parse HEAD 2>/dev/null || echo 00000000)
  seed=$((16#${head:0:8} % 2147483646 + 1))
fi

# One target per core at a time: each runs for its own time (or number of
# inputs), side by side.
fuzz_one() {
  local t=$1
  local corpus=$build/corpus/$t
  local artifacts=$build/artifacts/$t
  local limit=(-max_total_time="$seconds") fixed=()
  if [ "$mode" = ci ]; then
    # What the gate finds stays out of the free runs' corpus, and no
    # earlier run's findings reach the gate.
    corpus=$build/ci-corpus/$t
    rm -rf "$corpus"
    # Nothing that depends on the clock or on where things are loaded: no
    # rereading of the corpus folder every second, no handing memory back
    # to the system every second, and no address space randomisation (the
    # targets' comparisons of addresses feed the mutations).
    limit=(-runs="$(runs "$t")" -seed="$seed" -reload=0 -purge_allocator_interval=-1)
    fixed=("${no_aslr[@]}")
  elif [ -n "$seed" ]; then
    limit+=(-seed="$seed")
  fi
  # The doctor's private copies and the targets' scratch folders (for the
  # gate, made afresh: what an earlier run left there is read too).
  local tmp=$build/tmp/$t
  [ "$mode" != ci ] || rm -rf "$tmp"
  mkdir -p "$corpus" "$artifacts" "$tmp"
  local status=0
  TMPDIR=$tmp ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=64 UBSAN_OPTIONS=print_stacktrace=1 \
    nice -n 19 "${fixed[@]}" "$build/fuzz/vu_fuzz_$t" "$corpus" "$root/tests/fuzz/$t" \
    -dict="$root/tests/fuzz/$t.dict" $(options "$t") "${limit[@]}" \
    -timeout=120 -rss_limit_mb=2048 -artifact_prefix="$artifacts/" -print_final_stats=1 \
    2>"$build/$t.log" || status=$?
  echo "$status" >"$build/$t.status"
}
cores=$(nproc 2>/dev/null || echo 2)
pids=()
for t in "${run[@]}"; do
  if [ "$mode" = ci ]; then
    echo "== $t: $(runs "$t") runs from seed $seed" >&2
  else
    echo "== $t: $seconds s" >&2
  fi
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
    echo "== $t FAILED ($status): $build/$t.log, input in $build/artifacts/$t/" \
      "$([ "$mode" = ci ] && echo "(again: VU_FUZZ_SEED=$seed scripts/fuzz.sh ci $t)")" >&2
    tail -n 40 "$build/$t.log" >&2
    failed+=("$t")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
if [ "$mode" = ci ]; then
  echo "fuzz: ${run[*]}: no fault in the kept inputs and $(for t in "${run[@]}"; do printf '%s ' "$(runs "$t")"; done)runs from seed $seed" >&2
else
  echo "fuzz: ${run[*]}: no fault in $seconds s each" >&2
fi
