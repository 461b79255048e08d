#!/usr/bin/env python3
"""Rewrites a .zip or .tar.gz in place so that its bytes depend only on the
files it holds: members in name order, every time stamp the given one (the
commit's date), owner root, mode 0755 for programs and 0644 for the rest, and
a gzip header without a time or a file name.  The archiver's own metadata
(access and change times, owner, the order of the folder's entries) is
dropped.  Usage: normalize_archive.py ARCHIVE EPOCH"""
import gzip
import io
import os
import sys
import tarfile
import time
import zipfile


def mode_of(executable):
    return 0o755 if executable else 0o644


def normalize_zip(path, epoch):
    with zipfile.ZipFile(path) as z:
        members = [(i.filename, (i.external_attr >> 16) & 0o111 != 0, z.read(i))
                   for i in z.infolist() if not i.is_dir()]
    # Zip times are local date and time from 1980 on; the epoch's UTC one.
    date_time = time.gmtime(max(epoch, 315532800))[:6]
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for name, executable, data in sorted(members):
            info = zipfile.ZipInfo(name, date_time=date_time)
            info.create_system = 3
            info.external_attr = (0o100000 | mode_of(executable)) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data, compresslevel=9)
    return out.getvalue()


def normalize_tar_gz(path, epoch):
    with tarfile.open(path, "r:gz") as t:
        members = []
        for m in t.getmembers():
            if not m.isfile():
                continue
            members.append((m.name, m.mode & 0o111 != 0, t.extractfile(m).read()))
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.USTAR_FORMAT) as t:
        for name, executable, data in sorted(members):
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mtime = epoch
            info.mode = mode_of(executable)
            info.uid = info.gid = 0
            info.uname = info.gname = "root"
            t.addfile(info, io.BytesIO(data))
    out = io.BytesIO()
    with gzip.GzipFile(filename="", mode="wb", fileobj=out, mtime=0, compresslevel=9) as g:
        g.write(raw.getvalue())
    return out.getvalue()


def main():
    path, epoch = sys.argv[1], int(sys.argv[2])
    if path.endswith(".zip"):
        data = normalize_zip(path, epoch)
    elif path.endswith(".tar.gz"):
        data = normalize_tar_gz(path, epoch)
    else:
        sys.exit("normalize_archive.py: not a .zip or .tar.gz: " + path)
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


if __name__ == "__main__":
    main()
