# Sourced by the build and test scripts.  `timed NAME COMMAND...` runs one
# stage and then prints its wall time, so that a stage that has grown slow
# is seen the day it does; with VU_TIMINGS naming a file, each stage's line
# is added there too (.ci/run prints them all at its end).
timed() {
  local name=$1
  shift
  local start=$SECONDS
  echo "== $name"
  "$@"
  local line
  line=$(printf '%-44s %5d s' "$name" $((SECONDS - start)))
  echo "== done: $line"
  if [ -n "${VU_TIMINGS:-}" ]; then echo "$line" >>"$VU_TIMINGS"; fi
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
