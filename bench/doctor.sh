#!/usr/bin/env bash
# veltodb-doctor's status and verify against `sqlite3 FILE "pragma quick_check"`
# on the same large database, side by side, median of interleaved runs.
#
#   bench/doctor.sh [--rows N] [--repeat N]
#
# The database: a client folder upgraded from 0 whose INSTRUMENT,
# INSTRUMENTMARGIN, INSTRUMENTCOMMISSION, ALLORDERS and MARKETINFO then get
# N rows each (1,000,000 by default, as the upgrade benchmark's part (b)),
# in build-bench/doctor/.  The build is the optimised one of bench/run.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
rows=1000000
repeat=3
while [ $# -gt 0 ]; do
  case "$1" in
    --rows) rows="$2"; shift 2 ;;
    --repeat) repeat="$2"; shift 2 ;;
    *) echo "usage: bench/doctor.sh [--rows N] [--repeat N]" >&2; exit 2 ;;
  esac
done
scripts/deps.sh >/dev/null
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVU_BUILD_TESTS=OFF -DVU_BUILD_BENCH=ON >/dev/null
cmake --build build-bench -j2 --target veltodb-upgrade veltodb-doctor veltodb >/dev/null
bin=$PWD/build-bench/bin
work=$PWD/build-bench/doctor
rm -rf "$work" && mkdir -p "$work"
(cd "$work" && "$bin/veltodb-upgrade" 0 >/dev/null)
python3 - "$work/veltodb.dat" "$rows" <<'PY'
import sqlite3, sys
path, rows = sys.argv[1], int(sys.argv[2])
db = sqlite3.connect(path)
for table in ("INSTRUMENT", "INSTRUMENTMARGIN", "INSTRUMENTCOMMISSION", "ALLORDERS", "MARKETINFO"):
    types = [r[2] for r in db.execute("PRAGMA table_info(%s)" % table)]
    def row(r):
        mix = r * 2654435761
        out = [r]
        for c, t in enumerate(types[1:], 1):
            v = (mix >> (c % 13)) % 1000003
            if "CHAR" in t:
                out.append("%s%s%07d" % (chr(97 + v % 26), chr(97 + c % 26), v))
            elif t in ("DOUBLE", "FLOAT"):
                out.append(v / 100.0)
            else:
                out.append(v % 100000)
        return out
    db.executemany("INSERT INTO %s VALUES(%s)" % (table, ",".join("?" * len(types))),
                   (row(r) for r in range(1, rows + 1)))
db.commit()
db.close()
PY
size=$(($(stat -c %s "$work/veltodb.dat") >> 20))

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
seconds() {  # runs the command, prints its wall time
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || true
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}
declare -a qc st ve
for ((i = 0; i < repeat; i++)); do
  qc+=("$(seconds sqlite3 "$work/veltodb.dat" "pragma quick_check")")
  st+=("$(seconds "$bin/veltodb-doctor" status "$work")")
  ve+=("$(seconds "$bin/veltodb-doctor" verify "$work")")
done
q=$(printf '%s\n' "${qc[@]}" | median)
s=$(printf '%s\n' "${st[@]}" | median)
v=$(printf '%s\n' "${ve[@]}" | median)
printf 'N = %s rows per big table, file %s MB, median of %s interleaved runs\n' "$rows" "$size" "$repeat"
printf '  %-42s %8.3f s\n' 'sqlite3 FILE "pragma quick_check"' "$q"
printf '  %-42s %8.3f s   (x%.2f)\n' 'veltodb-doctor status' "$s" "$(echo "$s / $q" | bc -l)"
printf '  %-42s %8.3f s   (x%.2f)\n' 'veltodb-doctor verify' "$v" "$(echo "$v / $q" | bc -l)"
