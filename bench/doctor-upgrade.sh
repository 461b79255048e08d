#!/usr/bin/env bash
# What the doctor's safety net costs a client update: `veltodb-doctor upgrade`
# against what an updater would do without it, `cp veltodb.dat` + `sync` of
# the copy + `veltodb-upgrade`, on the same v30 client file; and `veltodb-doctor
# status` against `sqlite3 FILE "pragma quick_check"`.  Side by side, medians
# of interleaved runs, with the bytes each read and the syncs it made.
#
#   bench/doctor-upgrade.sh [--rows N[,N...]] [--repeat N] [--dir FOLDER] [--keep]
#
# The file: tests/data/config_v30.sql whose INSTRUMENT, ALLORDERS and
# MARKETINFO then get N rows each (100,000 and 1,000,000 by default; the
# larger is about half a gigabyte).  It is made once per N in FOLDER
# (/tmp/veltodb-bench-upgrade by default, outside the work tree) and removed
# at the end unless --keep; each run gets a fresh copy of it, written to the
# disk before the clock starts.  Both upgrades include the tool's 2-second
# closing pause, which is subtracted from their figures.  The build is the
# optimised one of bench/run.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
rows=100000,1000000
repeat=3
dir=/tmp/veltodb-bench-upgrade
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --rows) rows="$2"; shift 2 ;;
    --repeat) repeat="$2"; shift 2 ;;
    --dir) dir="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "usage: bench/doctor-upgrade.sh [--rows N[,N...]] [--repeat N] [--dir FOLDER] [--keep]" >&2; exit 2 ;;
  esac
done
if [ -z "${VU_BENCH_BIN:-}" ]; then
  scripts/deps.sh >/dev/null
  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVU_BUILD_TESTS=OFF -DVU_BUILD_BENCH=ON >/dev/null
  cmake --build build-bench -j2 --target veltodb-upgrade veltodb-doctor veltodb >/dev/null
fi
bin=${VU_BENCH_BIN:-$PWD/build-bench/bin}
mkdir -p "$dir"
[ "$keep" = 1 ] || trap 'rm -rf "$dir"' EXIT
exec python3 - "$bin" "$dir" "$rows" "$repeat" "$PWD/tests/data/config_v30.sql" <<'PY'
import os, re, resource, shutil, sqlite3, statistics, subprocess, sys, time

bin_dir, work, sizes, repeat, v30_sql = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
sizes = [int(s) for s in sizes.split(",")]
upgrade = os.path.join(bin_dir, "veltodb-upgrade")
doctor = os.path.join(bin_dir, "veltodb-doctor")
PAUSE = 2.0  # the tool's closing pause, in both upgrades

def make_master(rows):
    path = os.path.join(work, "veltodb.v30.%d.dat" % rows)
    if os.path.exists(path):
        return path
    tmp = path + ".making"
    if os.path.exists(tmp):
        os.remove(tmp)
    db = sqlite3.connect(tmp)
    with open(v30_sql, encoding="utf-8") as f:
        db.executescript(f.read())
    for table in ("INSTRUMENT", "ALLORDERS", "MARKETINFO"):
        types = [r[2].upper() for r in db.execute("PRAGMA table_info(%s)" % table)]
        def row(r):
            mix = r * 2654435761
            out = [r]
            for c, t in enumerate(types[1:], 1):
                v = (mix >> (c % 13)) % 1000003
                if "CHAR" in t:
                    out.append("%s%s%07d" % (chr(97 + v % 26), chr(97 + c % 26), v))
                elif t in ("DOUBLE", "FLOAT", "REAL"):
                    out.append(v / 100.0)
                else:
                    out.append(v % 100000)
            return out
        db.executemany("INSERT INTO %s VALUES(%s)" % (table, ",".join("?" * len(types))),
                       (row(r) for r in range(1, rows + 1)))
    db.commit()
    db.close()
    os.rename(tmp, path)
    return path

def fresh_folder(master, name):
    folder = os.path.join(work, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    shutil.copyfile(master, os.path.join(folder, "veltodb.dat"))
    subprocess.run(["sync"], check=True)  # the setup's writes are not the contender's
    return folder

def io():
    # This process's counters include those of every child it has waited for.
    with open("/proc/self/io") as f:
        return {k: int(v) for k, v in (line.split(": ") for line in f)}

def faults():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_minflt + r.ru_majflt

def timed(argv, cwd):
    before, faulted = io(), faults()
    t0 = time.perf_counter()
    end = subprocess.run(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - t0
    after = io()
    mapped = (faults() - faulted) * os.sysconf("SC_PAGE_SIZE")
    return seconds, after["rchar"] - before["rchar"], mapped, end.returncode, end.stderr.decode(errors="replace")

def syncs(argv, cwd):
    # One more run under strace, only to count the syncs.
    out = subprocess.run(["strace", "-f", "-c", "-e", "trace=fsync,fdatasync,sync,syncfs"] + argv, cwd=cwd,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE).stderr.decode(errors="replace")
    total = re.search(r"^\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?total\s*$", out, re.M)
    return int(total.group(1)) if total else 0

contenders = [
    ("copy", "cp + sync + veltodb-upgrade",
     ["sh", "-c", 'cp veltodb.dat veltodb.dat.copy && sync veltodb.dat.copy && "$0"', upgrade], PAUSE),
    ("doctor", "veltodb-doctor upgrade", [doctor, "upgrade", "."], PAUSE),
    ("qc", 'sqlite3 FILE "pragma quick_check"', ["sqlite3", "veltodb.dat", "pragma quick_check"], 0.0),
    ("status", "veltodb-doctor status", [doctor, "status", "."], 0.0),
]

for rows in sizes:
    master = make_master(rows)
    size_mb = os.path.getsize(master) / 1e6
    times = {c[0]: [] for c in contenders}
    reads, mapped = {}, {}
    failures = []
    for i in range(repeat):
        for key, _, argv, pause in contenders:
            folder = fresh_folder(master, key)
            seconds, rchar, faulted, rc, err = timed(argv, folder)
            times[key].append(seconds - pause)
            reads[key], mapped[key] = rchar, faulted
            if rc not in (0,):
                failures.append("%s exited %d: %s" % (key, rc, err.strip()))
    counted = {key: syncs(argv, fresh_folder(master, key)) for key, _, argv, _ in contenders}
    med = {k: statistics.median(v) for k, v in times.items()}
    print("N = %d rows in each of 3 big tables, v30 file of %.0f MB; median of %d interleaved runs;"
          % (rows, size_mb, repeat))
    print("upgrades: wall time less the tool's %.0f s pause; read(): bytes read by system calls; faulted: bytes of"
          % PAUSE)
    print("memory first touched (a file read through a memory map, and the memory a program fills)")
    print("  %-36s %9s %8s %12s %12s %6s" % ("", "seconds", "ratio", "read()", "faulted", "syncs"))
    for key, label, _, _ in contenders:
        base = med["copy"] if key in ("copy", "doctor") else med["qc"]
        print("  %-36s %9.3f %7.2fx %12d %12d %6d" % (label, med[key], med[key] / base if base > 0 else 0,
                                                    reads[key], mapped[key], counted[key]))
    for f in failures:
        print("  note: " + f)
    print()
    shutil.rmtree(os.path.join(work, "copy"), ignore_errors=True)
    for key, _, _, _ in contenders:
        shutil.rmtree(os.path.join(work, key), ignore_errors=True)
PY
