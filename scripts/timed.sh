# Sourced by the build and test scripts.  `timed NAME COMMAND...` runs one
# stage and then prints its wall time, so that a stage that has grown slow
# is seen the day it does; with VU_TIMINGS naming a file, each stage's line
# is added there too (.ci/run prints them all at its end).
timed() {
  local name=$1
  shift
  local start=$SECONDS cpu_start me=$BASHPID
  cpu_start=$(children_cpu "$me")
  echo "== $name"
  # Run as a plain command, so that `set -e` holds inside a shell function
  # given here (a build's configure failing stops it before its build).
  "$@"
  local line
  line=$(printf '%-44s %5d s  (cpu %5d s)' "$name" $((SECONDS - start)) $(($(children_cpu "$me") - cpu_start)))
  echo "== done: $line"
  if [ -n "${VU_TIMINGS:-}" ]; then echo "$line" >>"$VU_TIMINGS"; fi
}

# The processor seconds, user and system, of every command the shell (or
# subshell) of process number $1 has waited for so far (Linux's count for
# its process): a stage's figure beside its wall time shows how much of it
# was work, and how much waiting or another program's load.  (The number is
# given: called as $(children_cpu), this runs in a subshell of its own.)
children_cpu() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || {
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
