# Sourced by the build and test scripts.  `timed NAME COMMAND...` runs one
# stage and then prints its wall time, so that a stage that has grown slow
# is seen the day it does; with VU_TIMINGS naming a file, each stage's line
# is added there too (.ci/run prints them all at its end).
timed() {
  local name=$1
  shift
  local start=$SECONDS cpu_start
  cpu_start=$(children_cpu)
  echo "== $name"
  # Its status is returned, not left to `set -e`: a caller may run it
  # where errexit is off (`timed ... || status=$?`).
  local status=0
  "$@" || status=$?
  local line
  line=$(printf '%-44s %5d s  (cpu %5d s)' "$name" $((SECONDS - start)) $(($(children_cpu) - cpu_start)))
  [ "$status" = 0 ] || line="$line  FAILED ($status)"
  echo "== done: $line"
  if [ -n "${VU_TIMINGS:-}" ]; then echo "$line" >>"$VU_TIMINGS"; fi
  return "$status"
}

# The processor seconds, user and system, of every command this shell has
# waited for so far (Linux's count for the shell's process): a stage's
# figure beside its wall time shows how much of it was work, and how much
# waiting or another program's load.
children_cpu() {
  local stat
  stat=$(cat /proc/$$/stat 2>/dev/null) || {
    echo 0
    return
  }
  stat=${stat##*) }
  # Fields 16 and 17 of the line, cutime and cstime, in clock ticks; after
  # the command's name they are the 14th and 15th.
  echo "$stat" | awk -v hz="$(getconf CLK_TCK)" '{ printf "%d\n", ($14 + $15) / hz }'
}

# The tests' temporary folders (and Wine's prefix) on a RAM disk where
# there is one: the tests sync thousands of small transactions, and what
# a sync costs on the disk is not what they test.  Sets TMPDIR for the
# caller, to a folder of its own removed by `ram_temp_cleanup`.
ram_temp() {
  if [ -z "${VU_RAM_TEMP:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
    VU_RAM_TEMP=$(mktemp -d /dev/shm/vu-tmp.XXXXXX)
    VU_RAM_TEMP_OWNER=$$
    export VU_RAM_TEMP TMPDIR=$VU_RAM_TEMP
  fi
}
ram_temp_cleanup() {
  if [ "${VU_RAM_TEMP_OWNER:-}" = $$ ]; then rm -rf "$VU_RAM_TEMP"; fi
}

# How many tests ctest runs at once: two per core. Many tests spend their
# time waiting (the tool's 2 s pause, a lock held for them, a child being
# killed), and the tests hold no upper time bound a busy machine could
# break; their hang guards are a minute.
test_jobs=$((2 * $(nproc 2>/dev/null || echo 2)))

# Two lanes side by side: `beside NAME LOG COMMAND...` starts COMMAND in
# the background with its output in LOG and prints nothing yet;
# `rejoin NAME LOG PID` waits for it, then prints its output whole and
# returns its status.  On two cores most stages leave a core idle part of
# the time (a link, a test waiting on a lock or the tool's pause, Wine
# starting): a stage of the other lane fills it.
beside() {
  local name=$1 log=$2
  shift 2
  echo "== $name: started beside, its output at its end"
  ("$@") >"$log" 2>&1 &
  beside_pid=$!
}
rejoin() {
  local name=$1 log=$2 pid=$3 status=0
  wait "$pid" || status=$?
  echo "== $name (ran beside), its output:"
  cat "$log"
  if [ "$status" != 0 ]; then echo "== $name failed (status $status)"; fi
  return "$status"
}

# One build at a time in a build folder that two lanes use: `locked DIR
# COMMAND...` runs COMMAND holding DIR's lock.
locked() {
  local dir=$1
  shift
  mkdir -p "$dir"
  (
    flock 9
    "$@"
  ) 9>"$dir/.vu-build-lock"
}
