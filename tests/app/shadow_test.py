#!/usr/bin/env python3
"""Shadow copies of Windows-made volumes (from IMAGES, when that folder is
there): --shadow list against vshadowinfo (store count, creation times,
sizes), and each store's export against a scan of the raw volume file that
vshadowmount shows for it (FUSE; always unmounted), else against
vshadowinfo's facts alone; no image is changed by the scans.

    shadow_test.py VOLARIX IMAGES
"""
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

from checks import check, finish

SKIP = 77
VOLARIX, IMAGES = sys.argv[1], sys.argv[2]

# Image, partition (0: the first NTFS one), its first sector, stores it holds,
# whether their data is on the volume (the second volume's stores keep it on
# another volume: vshadowmount cannot read them either).
CASES = [("vss_2003.tgz", "vss_2003.raw", 0, 63, 6, True),
         ("vss_3_volstor.tar.gz", "vss_3_volstor.raw", 1, 2048, 0, True),
         ("vss_3_volstor.tar.gz", "vss_3_volstor.raw", 2, 4196352, 2, False)]


def run(*args):
    return subprocess.run(args, capture_output=True, text=False, check=False)


def sparse_sha256(path):
    """The digest of a sparse file's data extents and where they lie (the
    holes read as zeros): the images are 5 and 128 GiB long."""
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        fd, end, at = f.fileno(), os.fstat(f.fileno()).st_size, 0
        while at < end:
            try:
                at = os.lseek(fd, at, os.SEEK_DATA)
            except OSError:  # no data after at
                break
            stop = os.lseek(fd, at, os.SEEK_HOLE)
            digest.update(at.to_bytes(8, "little"))
            f.seek(at)
            while at < stop:
                block = f.read(min(stop - at, 1 << 20))
                digest.update(block)
                at += len(block)
    return digest.hexdigest() + str(end)


def vshadowinfo(raw, offset):
    text = run("vshadowinfo", "-o", str(offset), raw).stdout.decode()
    times = re.findall(r"Creation time\s*:\s*(\w+ \d+, \d+ \d+:\d+:\d+)", text)
    sizes = re.findall(r"Volume size\s*:.*\((\d+) bytes\)", text)
    from datetime import datetime
    return [(datetime.strptime(t, "%b %d, %Y %H:%M:%S").strftime("%Y-%m-%d %H:%M:%S UTC"), int(s))
            for t, s in zip(times, sizes)]


def listed(raw, partition):
    args = [VOLARIX, "--shadow", "list"] + (["--partition", str(partition)] if partition else []) + [raw]
    r = run(*args)
    check(r.returncode == 0, f"{' '.join(args)}: {r.returncode} {r.stderr.decode()}")
    stores = []
    for line in r.stdout.decode().splitlines():
        number, day, clock, utc, size = line.split()
        stores.append((int(number), f"{day} {clock} {utc}", int(size)))
    return stores


def export(raw, partition, shadow):
    args = [VOLARIX, "--export", "-", "--format", "csv"]
    args += (["--partition", str(partition)] if partition else []) + (["--shadow", str(shadow)] if shadow else [])
    return run(*args, raw)


def against_mount(tmp, raw, partition, offset, count):
    """Each store's csv against the scan of vshadowmount's file for it."""
    mnt = os.path.join(tmp, "mnt")
    os.makedirs(mnt, exist_ok=True)
    if run("vshadowmount", "-o", str(offset), raw, mnt).returncode != 0:
        print("vshadowmount failed (no FUSE here): stores compared with vshadowinfo's facts only")
        return
    try:
        for n in range(1, count + 1):
            ours, theirs = export(raw, partition, n), export(os.path.join(mnt, f"vss{n}"), 0, 0)
            check(ours.returncode == 0 and ours.stdout and ours.stdout == theirs.stdout,
                  f"{raw} partition {partition} store {n}: {ours.returncode} {ours.stderr.decode()}")
    finally:
        subprocess.run(["fusermount", "-u", mnt], check=False)


def csv_rows(data):
    import csv
    import io
    return list(csv.DictReader(io.StringIO(data.decode("utf-8"), newline="")))


def check_diff(raw, partition, store):
    """--diff of a store with the volume now: each folder row's old and new
    sums are the csv exports' of that folder in the store and in the volume;
    the volume compared with itself lists nothing."""
    part = ["--partition", str(partition)] if partition else []
    r = run(VOLARIX, "--diff", raw, "--shadow", str(store), "--export", "-", "--format", "csv", *part, raw)
    check(r.returncode == 0, f"{raw}: --diff of store {store}: {r.returncode} {r.stderr.decode()}")
    then = {row["path"]: row for row in csv_rows(export(raw, partition, store).stdout)}
    now = {row["path"]: row for row in csv_rows(export(raw, partition, 0).stdout)}
    rows = csv_rows(r.stdout)
    check(any(row["path"] == "C:\\" for row in rows), f"{raw}: store {store} and the volume do not differ")
    for row in rows:
        for side, table in (("old", then), ("new", now)):
            want = table.get(row["path"]) if row["status"] != ("added" if side == "old" else "removed") else None
            for key in ("subtree_real_size", "subtree_allocated_size", "subtree_used_size"):
                check(int(row[f"{key}_{side}"]) == (int(want[key]) if want else 0),
                      f"{raw}: {row['path']} {key}_{side} {row[f'{key}_{side}']}, csv {want and want[key]}")
    r = run(VOLARIX, "--diff", raw, "--export", "-", "--format", "csv", *part, raw)
    check(r.returncode == 0 and len(r.stdout.decode().splitlines()) == 1, f"{raw}: the volume with itself")


def main():
    if not os.path.isdir(IMAGES):
        print(f"skipped: no shadow-copy test images ({IMAGES} is not there)")
        return SKIP
    for tool in ["vshadowinfo", "vshadowmount", "tar"]:
        if not shutil.which(tool):
            print(f"skipped: {tool} is not installed (tools/deps.sh installs it)")
            return SKIP
    with tempfile.TemporaryDirectory(prefix="volarix-shadow-") as tmp:
        unpacked = set()
        for archive, raw, partition, sector, count, readable in CASES:
            if archive not in unpacked:
                subprocess.run(["tar", "-xzf", os.path.join(IMAGES, archive), "-C", tmp], check=True)
                unpacked.add(archive)
            raw = os.path.join(tmp, raw)
            digest = sparse_sha256(raw)
            offset = sector * 512
            stores = listed(raw, partition)
            facts = vshadowinfo(raw, offset)
            check(len(stores) == count == len(facts), f"{raw} partition {partition}: {len(stores)} stores listed, "
                                                        f"vshadowinfo {len(facts)}, expected {count}")
            check([(t, s) for _, t, s in stores] == facts and [n for n, _, _ in stores] == list(range(1, count + 1)),
                  f"{raw} partition {partition}: {stores} against vshadowinfo {facts}")
            r = export(raw, partition, count + 1)
            check(r.returncode == 1 and len(r.stderr.decode().strip().splitlines()) == 1,
                  f"{raw} partition {partition}: store {count + 1} of {count}: {r.returncode} {r.stderr.decode()}")
            if count and readable:
                against_mount(tmp, raw, partition, offset, count)
                check_diff(raw, partition, 1)
            for n in range(1, count + 1 if not readable else 1):
                r = export(raw, partition, n)
                err = r.stderr.decode().strip()
                check(r.returncode == 1 and len(err.splitlines()) == 1 and "another volume" in err,
                      f"{raw} partition {partition}: store {n} kept elsewhere: {r.returncode} {err}")
            check(sparse_sha256(raw) == digest, f"{raw} changed by a scan")
        print(f"{len(CASES)} volumes' shadow copies compared")
    return finish()


sys.exit(main())
