#!/usr/bin/env python3
"""cmake/normalize_archive.py makes an archive's bytes depend on its files
only.  For each release archive given, a variant with the same files is
written the way another machine could have packed them (members in reverse
order, modes from another umask, other time stamps, a gzip header with a
time); both are normalized and must then be byte-identical, and hold the
original's files unchanged.

  check_normalize_archive.py NORMALIZE_ARCHIVE_PY ARCHIVE...
"""
import gzip
import io
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import zipfile


def files_of(path):
    """{name: (executable, bytes)}"""
    if path.endswith(".zip"):
        with zipfile.ZipFile(path) as z:
            return {i.filename: ((i.external_attr >> 16) & 0o111 != 0, z.read(i))
                    for i in z.infolist() if not i.is_dir()}
    with tarfile.open(path, "r:gz") as t:
        return {m.name: (m.mode & 0o111 != 0, t.extractfile(m).read()) for m in t.getmembers() if m.isfile()}


def variant(path, out):
    files = files_of(path)
    names = sorted(files, reverse=True)
    # Modes as a umask of 002 gives them.
    mode = {n: 0o775 if files[n][0] else 0o664 for n in names}
    if path.endswith(".zip"):
        with zipfile.ZipFile(out, "w") as z:
            for n in names:
                info = zipfile.ZipInfo(n, date_time=(2001, 2, 3, 4, 5, 6))
                info.external_attr = (0o100000 | mode[n]) << 16
                z.writestr(info, files[n][1], compress_type=zipfile.ZIP_STORED)
    else:
        raw = io.BytesIO()
        with tarfile.open(fileobj=raw, mode="w", format=tarfile.PAX_FORMAT) as t:
            for n in names:
                info = tarfile.TarInfo(n)
                info.size, info.mtime, info.mode = len(files[n][1]), 981173106, mode[n]
                info.uid, info.gid, info.uname, info.gname = 1000, 1000, "builder", "builder"
                t.addfile(info, io.BytesIO(files[n][1]))
        with open(out, "wb") as f, gzip.GzipFile(filename="x.tar", mode="wb", fileobj=f, mtime=981173106) as g:
            g.write(raw.getvalue())


def main(argv):
    normalize, archives = argv[0], argv[1:]
    failed = False
    with tempfile.TemporaryDirectory() as tmp:
        for path in archives:
            name = os.path.basename(path)
            a = os.path.join(tmp, "a-" + name)
            b = os.path.join(tmp, "b-" + name)
            shutil.copyfile(path, a)
            variant(path, b)
            for p in (a, b):
                subprocess.run([sys.executable, normalize, p, "1700000000"], check=True)
            with open(a, "rb") as fa, open(b, "rb") as fb:
                same = fa.read() == fb.read()
            kept = files_of(a) == files_of(path)
            if not same:
                print(f"FAIL: {name}: two packings of the same files differ after normalizing")
            if not kept:
                print(f"FAIL: {name}: normalizing changed the files")
            failed |= not (same and kept)
            if same and kept:
                print(f"{name}: another packing of its files normalizes to the same bytes")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
