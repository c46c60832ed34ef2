#!/usr/bin/env python3
"""The space no file accounts for, in the sqlite format's volume table:
clusters_in_use is what The Sleuth Kit's blkls counts allocated, free_bytes
the rest of the volume's clusters; on the fixtures (mkntfs and ntfs-3g) every
cluster in use is mapped by some record, so unaccounted_bytes is 0. In a copy
whose record of a fragmented file is zeroed, exactly that file's clusters
(as istat lists them) are unaccounted. A bare $MFT has no bitmap: the four
values are NULL.

    volume_space_test.py VOLARIX FIXTURES
"""
import gzip
import os
import shutil
import subprocess
import sys
import tempfile

from checks import check, finish

SKIP = 77
VOLARIX, FIXTURES = sys.argv[1], sys.argv[2]
KEYS = ["clusters_in_use", "clusters_mapped", "unaccounted_bytes", "free_bytes"]


def text(*args):
    return subprocess.run(args, capture_output=True, text=True, check=True).stdout


def volume_table(source, db, *options):
    if os.path.exists(db):
        os.remove(db)
    r = subprocess.run([VOLARIX, "--export", db, "--format", "sqlite", *options, source], capture_output=True,
                       check=False)
    rows = text("sqlite3", "-separator", "|", db, "SELECT key, quote(value) FROM volume")
    table = dict(line.split("|", 1) for line in rows.splitlines())
    return r.returncode, {k: None if table.get(k) == "NULL" else int(table[k]) for k in KEYS if k in table}


def geometry(img):
    """Cluster size and count as fsstat gives them."""
    fsstat = text("fsstat", img).splitlines()
    cluster = int(next(l for l in fsstat if l.startswith("Cluster Size")).split()[-1])
    last = int(next(l for l in fsstat if l.startswith("Total Cluster Range")).split()[-1])
    return cluster, last + 1


def allocated(img):
    """The clusters blkls calls allocated."""
    out = text("blkls", "-l", "-a", img).splitlines()
    return sum(1 for l in out if l.endswith("|a") and l.split("|")[0].isdigit())


def istat_clusters(img, inode):
    """The clusters istat lists for a record's non-resident attributes."""
    found, listing = [], False
    for line in text("istat", img, str(inode)).splitlines():
        if line.startswith("Type:"):
            listing = "Non-Resident" in line
        elif listing:
            found += [int(x) for x in line.split() if x.isdigit() and int(x) != 0]
    return found


def zero_record(img, number, cluster):
    """Zeroes record number in place, found through $MFT's own clusters."""
    mft = istat_clusters(img, 0)
    at = mft[number * 1024 // cluster] * cluster + number * 1024 % cluster
    with open(img, "r+b") as f:
        f.seek(at)
        f.write(bytes(1024))


def unpacked(tmp, name):
    raw = os.path.join(tmp, name + ".img")
    with gzip.open(os.path.join(FIXTURES, name + ".img.gz")) as src, open(raw, "wb") as dst:
        shutil.copyfileobj(src, dst)
    return raw


def main():
    for tool in ["fsstat", "blkls", "istat", "icat", "sqlite3"]:
        if not shutil.which(tool):
            print(f"skipped: {tool} is not installed (tools/deps.sh installs it)")
            return SKIP
    with tempfile.TemporaryDirectory(prefix="volarix-space-") as tmp:
        db = os.path.join(tmp, "out.db")
        for name in ["basic", "rec4k", "clus512", "clus64k", "mftfrag", "names"]:
            img = unpacked(tmp, name)
            cluster, total = geometry(img)
            status, v = volume_table(img, db)
            used = allocated(img)
            want = {"clusters_in_use": used, "clusters_mapped": used, "unaccounted_bytes": 0,
                    "free_bytes": (total - used) * cluster}
            check(status == 0 and v == want, f"{name}: {v}, want {want}")
        # A fragmented file's record zeroed: its clusters stay in use, mapped by none.
        img = unpacked(tmp, "basic")
        cluster, _ = geometry(img)
        _, clean = volume_table(img, db)
        lost = istat_clusters(img, 149)
        check(len(lost) == len(set(lost)) > 100, f"record 149 of basic maps {len(lost)} clusters")
        zero_record(img, 149, cluster)
        _, damaged = volume_table(img, db)
        want = dict(clean, clusters_mapped=clean["clusters_mapped"] - len(lost), unaccounted_bytes=len(lost) * cluster)
        check(damaged == want, f"basic with record 149 zeroed: {damaged}, want {want}")
        # A bare $MFT: no bitmap, nothing known.
        mft = os.path.join(tmp, "basic.mft")
        with open(mft, "wb") as f:
            subprocess.run(["icat", unpacked(tmp, "basic"), "0"], stdout=f, check=True)
        status, bare = volume_table(mft, db, "--cluster-size", str(cluster))
        check(status == 0 and bare == {k: None for k in KEYS}, f"bare $MFT: {bare}")
    return finish("volume space checked on 6 fixtures, a damaged copy and a bare $MFT")


if __name__ == "__main__":
    sys.exit(main())
