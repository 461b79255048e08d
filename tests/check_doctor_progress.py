#!/usr/bin/env python3
"""The progress line of long work, on a terminal and nowhere else.

Runs the built veltodb-doctor with its standard error on a pseudo-terminal
(standard output on a pipe, as a person piping the report would) and with
it redirected: backup, status, verify, repair and upgrade each show a line
that rewrites itself ("\\r": what, how far, of how much) and ends ", done."
on the terminal; nothing of it with --json or when standard error is not a
terminal, nor for work that ends before the line's delay.
VELTODB_DOCTOR_PROGRESS_DELAY_MS=0 shows it from the start, so the file
need not be large.

usage: check_doctor_progress.py DOCTOR CONFIG_V30_SQL
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

doctor = os.path.abspath(sys.argv[1])
v30_sql = sys.argv[2]
failures = []


def run(args, cwd, terminal, delay="0"):
    """The doctor's exit status and standard error, that on a terminal or a pipe."""
    env = dict(os.environ, LC_ALL="C")
    env.pop("VELTODB_DOCTOR_PROGRESS_DELAY_MS", None)
    if delay is not None:
        env["VELTODB_DOCTOR_PROGRESS_DELAY_MS"] = delay
    if not terminal:
        p = subprocess.run([doctor] + args, cwd=cwd, env=env, capture_output=True, timeout=300)
        return p.returncode, p.stderr.decode("utf-8", "replace")
    master, slave = os.openpty()
    try:
        p = subprocess.Popen([doctor] + args, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=slave)
        os.close(slave)
        slave = -1
        err = b""
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # the terminal closed: the doctor has ended
                break
            if not chunk:
                break
            err += chunk
        p.stdout.read()
        status = p.wait(timeout=300)
    finally:
        if slave >= 0:
            os.close(slave)
        os.close(master)
    return status, err.decode("utf-8", "replace")


work = tempfile.mkdtemp(prefix="doctor-progress-")
try:
    folder = os.path.join(work, "client")
    os.mkdir(folder)
    with open(v30_sql, "rb") as f:
        subprocess.run(["sqlite3", os.path.join(folder, "veltodb.dat")], stdin=f, check=True)
    # Some bulk, so that the line counts in KB of a real total.
    subprocess.run(["sqlite3", os.path.join(folder, "veltodb.dat"),
                    "create table bulk(x); with recursive c(i) as (select 1 union all select i + 1 from c "
                    "where i < 2000) insert into bulk select randomblob(1000) from c;"], check=True)
    line = re.compile(r"\r(checking|backing up) veltodb\.dat[^\r]*: (\d+)% \((\d+)/(\d+) KB\)")
    cases = [
        (["backup", folder], "backing up veltodb.dat"),
        (["status", folder], "checking veltodb.dat"),
        (["verify", folder], "checking veltodb.dat"),
        (["repair", folder], "checking veltodb.dat"),
        # The copy upgrade takes of the file while its look checks the pages
        # is on the line too.
        (["upgrade", folder], ("checking veltodb.dat", "backing up veltodb.dat")),
    ]
    for args, what in cases:
        what_args = " ".join(a if a != folder else "FOLDER" for a in args)
        status, err = run(args + ["--lang", "en"], work, terminal=True)
        if status != 0:
            failures.append(f"{what_args} on a terminal: exit {status}: {err!r}")
        shown = line.findall(err)
        if not shown or any(w not in err for w in ((what,) if isinstance(what, str) else what)):
            failures.append(f"{what_args} on a terminal: no progress line of {what!r}: {err!r}")
        else:
            total = int(shown[-1][3])
            if total < 1000 or any(int(done) > int(of) for _, _, done, of in shown):
                failures.append(f"{what_args}: the line's figures are wrong: {shown!r}")
            if not re.search(r": 100% \((\d+)/\1 KB\), done\.\r?\n", err):
                failures.append(f"{what_args} on a terminal: the line does not end complete, done: {err!r}")
        for quiet, terminal, delay in ((["--json"], True, "0"), ([], False, "0"), ([], True, None)):
            status, err = run(args + ["--lang", "en"] + quiet, work, terminal=terminal, delay=delay)
            if "\r" in err.replace("\r\n", "\n") or "checking" in err or "backing up" in err:
                failures.append(f"{what_args} {' '.join(quiet)} (terminal: {terminal}, delay: {delay}): "
                                f"progress where none belongs: {err!r}")
    # The Chinese line.
    status, err = run(["status", folder, "--lang", "zh"], work, terminal=True)
    if "\r正在检查 veltodb.dat：" not in err or "，完成。" not in err:
        failures.append(f"status --lang zh on a terminal: no Chinese progress line: {err!r}")
finally:
    shutil.rmtree(work, ignore_errors=True)

for f in failures:
    print("FAIL:", f)
print(f"{len(failures)} failures")
sys.exit(1 if failures else 0)
