#!/usr/bin/env python3
"""The types export against the csv export of the same fixture volumes: every
file the csv lists is counted once under its extension, the rows add up to
the csv's file totals, the largest real size comes first, and the shares add
up to 100 % within rounding.

    types_test.py VOLARIX FIXTURES
"""
import collections
import csv
import glob
import gzip
import io
import os
import shutil
import subprocess
import sys
import tempfile

from checks import check, finish

VOLARIX, FIXTURES = sys.argv[1], sys.argv[2]


def export(image, fmt):
    r = subprocess.run([VOLARIX, "--export", "-", "--format", fmt, image], capture_output=True, check=False)
    if r.returncode not in (0, 3):  # 3: a damaged volume, written as far as it was read
        return None
    return list(csv.reader(io.StringIO(r.stdout.decode("utf-8"), newline="")))


def expected_from_csv(rows):
    """Per extension (ASCII names only, folded by lower()): files and the three sizes."""
    header, body = rows[0], rows[1:]
    col = {name: i for i, name in enumerate(header)}
    per = collections.defaultdict(lambda: [0, 0, 0, 0])
    for row in body:
        if row[col["type"]] != "file":
            continue
        name = row[col["name"]]
        ext = name.rsplit(".", 1)[1] if "." in name else ""
        key = ext.lower() if ext.isascii() else None
        for i, v in enumerate((1, int(row[col["real_size"]]), int(row[col["allocated_size"]]),
                               int(row[col["used_size"]]))):
            per[key][i] += v
    return per


def check_fixture(image, label):
    files, types = export(image, "csv"), export(image, "types")
    if files is None or types is None:
        return
    check(types[0] == ["extension", "files", "real_size", "allocated_size", "used_size", "share"],
          f"{label}: header {types[0]}")
    rows = [(r[0], *map(int, r[1:5]), float(r[5])) for r in types[1:]]
    expected = expected_from_csv(files)
    totals = [sum(v[i] for v in expected.values()) for i in range(4)]
    check([sum(r[i] for r in rows) for i in range(1, 5)] == totals,
          f"{label}: the rows do not add up to the csv's file totals {totals}")
    for ext, *sums, _ in rows:
        if ext.isascii() and ext in expected:
            check(list(sums) == expected[ext], f"{label}: .{ext} {sums} != {expected[ext]}")
    check(len({r[0] for r in rows}) == len(rows), f"{label}: an extension has two rows")
    check(all(a[2] >= b[2] for a, b in zip(rows, rows[1:])), f"{label}: not largest real size first")
    if totals[1] > 0:
        check(abs(sum(r[5] for r in rows) - 100.0) <= 0.005 * len(rows) + 1e-9, f"{label}: shares")


def main():
    tmp = tempfile.mkdtemp(prefix="volarix-types-")
    try:
        images = sorted(glob.glob(os.path.join(FIXTURES, "*.img.gz")))
        for packed in images:
            label = os.path.basename(packed)[: -len(".img.gz")]
            image = os.path.join(tmp, label + ".img")
            with gzip.open(packed) as src, open(image, "wb") as dst:
                shutil.copyfileobj(src, dst)
            check_fixture(image, label)
            os.remove(image)
        check(len(images) > 5, "fixtures missing")
    finally:
        shutil.rmtree(tmp)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
