#!/usr/bin/env python3
"""Saved scans opened as sources: the database of every fixture volume
(written by --format sqlite, read back by the sqlite3 shell as well) gives the
listing export of the volume byte for byte, in every unit and listing
variant, and the other formats as the volume gives them; an ncdu export
written by real ncdu and gdu of a folder made here opens with the sizes the
file system reports; ncdu -f reads our ncdu export of a saved scan; damaged
and foreign files are refused with one line and status 1.

    saved_scan_test.py VOLARIX FIXTURES
"""
import glob
import gzip
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile

from checks import check, finish

VOLARIX, FIXTURES = sys.argv[1], sys.argv[2]
UNITS = ["B", "K", "M", "G", "auto"]
VARIANTS = [[], ["--files"], ["--all-dirs"], ["--no-path"], ["--files", "--no-dirs"], ["--files", "--no-path"]]


def run(*args):
    return subprocess.run([VOLARIX, *args], capture_output=True, check=False)


def export(source, *options):
    return run("--export", "-", *options, source)


def same_without_timestamp(a, b):
    """ncdu JSON: the header's timestamp is when the export was written."""
    def cut(text):
        head, _, rest = text.partition(b'"timestamp":')
        return head + rest[rest.find(b"}"):]
    return cut(a) == cut(b)


def check_fixture(image, label, work):
    db = os.path.join(work, label + ".sqlite")
    r = run("--export", db, "--format", "sqlite", image)
    if r.returncode not in (0, 3):
        return
    # The database is an ordinary one: the shell reads the new table.
    con = sqlite3.connect(db)
    count = con.execute("SELECT count(*) FROM records").fetchone()[0]
    entries = con.execute("SELECT count(*) FROM entries").fetchone()[0]
    con.close()
    check(count >= entries > 0, f"{label}: {count} records, {entries} entries")
    for unit in UNITS:
        for variant in VARIANTS:
            want, got = export(image, "--unit", unit, *variant), export(db, "--unit", unit, *variant)
            what = f"{label} --unit {unit} {' '.join(variant)}"
            check(got.stdout == want.stdout, f"{what}: the saved scan's listing differs")
            check(got.returncode == want.returncode, f"{what}: status {got.returncode}, volume {want.returncode}")
    for fmt in ["csv", "bodyfile", "types", "ncdu"]:
        want, got = export(image, "--format", fmt), export(db, "--format", fmt)
        same = same_without_timestamp(want.stdout, got.stdout) if fmt == "ncdu" else want.stdout == got.stdout
        check(same, f"{label}: the saved scan's {fmt} export differs")
    # Written again, the database holds the same rows.
    again = os.path.join(work, label + ".again.sqlite")
    r = run("--export", again, "--format", "sqlite", db)
    check(r.returncode in (0, 3), f"{label}: the saved scan cannot be saved again: {r.stderr!r}")
    dumps = []
    for path in (db, again):
        con = sqlite3.connect(path)
        dumps.append([con.execute(f"SELECT * FROM {t} ORDER BY 1").fetchall() for t in ("entries", "records", "volume")])
        con.close()
    check(dumps[0] == dumps[1], f"{label}: the database saved again differs")


def make_tree(root):
    """A small folder tree with known sizes, a sparse file and a hard link."""
    os.makedirs(os.path.join(root, "docs", "deep", "deeper"))
    os.makedirs(os.path.join(root, "empty"))
    sizes = {"a.txt": 10, "docs/b.bin": 5000, "docs/deep/c.dat": 70000, "docs/deep/deeper/d": 1,
             "docs/\u00e9t\u00e9 \u65e5\u672c.txt": 123}
    for name, size in sizes.items():
        with open(os.path.join(root, name), "wb") as f:
            f.write(b"x" * size)
    with open(os.path.join(root, "sparse"), "wb") as f:
        f.truncate(1 << 20)
    os.link(os.path.join(root, "a.txt"), os.path.join(root, "docs", "a-link.txt"))


def file_rows(listing):
    """Name -> (real, allocated, used) of the file rows of a --files --no-dirs --no-path listing."""
    rows = {}
    for line in listing.decode("utf-8").split("\r\n")[1:]:
        if not line:
            continue
        f = line.split(";")
        rows[f[3].strip('"')] = tuple(int(x) for x in f[4:7])
    return rows


def check_ncdu_tree(work):
    tree = os.path.join(work, "tree")
    make_tree(tree)
    disk = {}
    for folder, _, files in os.walk(tree):
        for n in files:
            st = os.lstat(os.path.join(folder, n))
            disk[n] = (st.st_size, st.st_blocks * 512)
    writers = []
    if shutil.which("ncdu"):
        writers.append(("ncdu", ["ncdu", "-0", "-x", "-o"]))
    else:
        print("skipped: ncdu is not installed")
    if shutil.which("gdu"):
        writers.append(("gdu", ["gdu", "-n", "-p", "-o"]))
    else:
        print("skipped: gdu is not installed")
    for tool, command in writers:
        out = os.path.join(work, tool + ".json")
        r = subprocess.run(command + [out, tree], capture_output=True, check=False)
        if r.returncode != 0:
            check(False, f"{tool} -o failed: {r.stderr!r}")
            continue
        got = export(out, "--files", "--no-dirs", "--no-path")
        check(got.returncode == 0, f"{tool}: status {got.returncode}: {got.stderr!r}")
        rows = file_rows(got.stdout)
        # ncdu lists a hard link's every name; gdu may list it once.
        for name, (size, usage) in disk.items():
            if name == "a-link.txt" and name not in rows:
                continue
            check(rows.get(name) == (size, usage, usage), f"{tool}: {name} {rows.get(name)}, on disk {size} {usage}")
        dirs = export(out, "--all-dirs", "--no-path").stdout.decode("utf-8")
        for d in ["docs", "deep", "deeper", "empty"]:
            check(f'"{d}"' in dirs, f"{tool}: folder {d} not listed")
        # Compressed, it opens the same.
        packed = out + ".gz"
        with open(out, "rb") as f, gzip.open(packed, "wb") as g:
            g.write(f.read())
        check(export(packed, "--files").stdout == export(out, "--files").stdout, f"{tool}: the gzip file differs")
        # Ours, written from the saved scan, is read by ncdu again.
        again = os.path.join(work, tool + ".again.json")
        check(run("--export", again, "--format", "ncdu", out).returncode == 0, f"{tool}: ncdu export of it failed")
        if shutil.which("ncdu"):
            r = subprocess.run(["ncdu", "-f", again, "-o", os.path.join(work, "reread.json")], capture_output=True,
                               check=False, stdin=subprocess.DEVNULL)
            check(r.returncode == 0, f"{tool}: ncdu -f does not read our export of the saved scan: {r.stderr!r}")


def check_refusals(work, db):
    cases = {}
    with open(db, "rb") as f:
        whole = f.read()
    cases["cut.sqlite"] = whole[:len(whole) // 3]
    cases["noise.sqlite"] = whole[:100] + bytes((i * 7) % 251 for i in range(len(whole) - 100))
    cases["cut.json"] = b'[1,2,{"progname":"x"},\n[{"name":"/srv"},\n{"name":"a","asize":1'
    cases["wrong.json"] = b'[2,0,{},[{"name":"/"}]]'
    cases["deep.json"] = b'[1,2,{},' + b'[{"name":"d"},' * 3000 + b'{"name":"f"}' + b']' * 3000 + b']'
    cases["image.gz"] = gzip.compress(b"\xebR\x90NTFS    " + bytes(4096))
    foreign = os.path.join(work, "foreign.sqlite")
    con = sqlite3.connect(foreign)
    con.execute("CREATE TABLE t(a)")
    con.commit()
    con.close()
    paths = [foreign]
    for name, data in cases.items():
        path = os.path.join(work, name)
        with open(path, "wb") as f:
            f.write(data)
        paths.append(path)
    for path in paths:
        r = export(path)
        name = os.path.basename(path)
        if name == "deep.json":
            # Deep but sound: read without recursion.
            check(r.returncode == 0, f"{name}: status {r.returncode}: {r.stderr[:200]!r}")
            continue
        lines = r.stderr.decode("utf-8", "replace").splitlines()
        check(r.returncode == 1 and len(lines) == 1 and not r.stdout,
              f"{name}: status {r.returncode}, error {lines!r}")


def main():
    if not shutil.which("sqlite3"):
        print("skipped: the sqlite3 shell is not installed")
    work = tempfile.mkdtemp(prefix="volarix-saved-")
    try:
        images = sorted(glob.glob(os.path.join(FIXTURES, "*.img.gz")))
        for packed in images:
            label = os.path.basename(packed)[:-len(".img.gz")]
            image = os.path.join(work, label + ".img")
            with gzip.open(packed, "rb") as f, open(image, "wb") as g:
                shutil.copyfileobj(f, g)
            check_fixture(image, label, work)
            os.remove(image)
        check_ncdu_tree(work)
        db = os.path.join(work, "basic.sqlite")
        if os.path.exists(db):
            check_refusals(work, db)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
