#!/usr/bin/env python3
"""--diff on two images of one volume, made here with mkntfs and ntfs-3g:
before, and after known additions, deletions, growth, a move, a hard link
and a record freed and taken by a new file. The folder rows must be exactly
those the csv exports of both images give when matched by record number
(an independent reader of the same sums), the file rows exactly the known
changes, with the sizes The Sleuth Kit's fls reads and the sequence numbers
its istat reads; a volume compared with itself lists nothing; and the exit
statuses of a side that cannot be read and of wrong usage.

    diff_test.py VOLARIX
    diff_test.py --images DIR     (only makes DIR/before.img and DIR/after.img)
"""
import csv
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from checks import check, finish

SKIP = 77
VOLARIX = sys.argv[1]
HEADER = ("path,status,subtree_real_size_old,subtree_real_size_new,subtree_real_size_change,"
          "subtree_allocated_size_old,subtree_allocated_size_new,subtree_allocated_size_change,"
          "subtree_used_size_old,subtree_used_size_new,subtree_used_size_change,files_change,folders_change")
SUMS = ("subtree_real_size", "subtree_allocated_size", "subtree_used_size")


def run(*args, env=None):
    return subprocess.run(args, capture_output=True, check=False, env=env)


class Mounted:
    """The image mounted with ntfs-3g for the `with` body; always unmounted."""

    def __init__(self, img):
        self.img, self.mnt, self.proc = img, img + ".mnt", None

    def __enter__(self):
        os.makedirs(self.mnt, exist_ok=True)
        # no_detach keeps ntfs-3g our child: unmount waits for it to flush and end.
        self.proc = subprocess.Popen(["ntfs-3g", "-o", "no_detach", self.img, self.mnt],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(200):
            if os.path.ismount(self.mnt):
                return self
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        self.proc.kill()
        self.proc.wait()
        raise RuntimeError("ntfs-3g did not mount " + self.img)

    def __exit__(self, *exc):
        os.sync()
        subprocess.run(["umount", self.mnt], check=False)
        try:
            self.proc.wait(timeout=120)
        except subprocess.TimeoutExpired:
            subprocess.run(["umount", "-l", self.mnt], check=False)
            self.proc.kill()
            self.proc.wait()
        os.rmdir(self.mnt)
        return False

    def write(self, rel, size, tag):
        path = os.path.join(self.mnt, *rel.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        line = f"{tag} {rel}\n".encode()
        with open(path, "ab") as f:
            f.write((line * (size // len(line) + 1))[:size])

    def p(self, rel):
        return os.path.join(self.mnt, *rel.split("/"))


def make_images(tmp):
    """before.img and after.img of one volume."""
    img = os.path.join(tmp, "vol.img")
    with open(img, "wb") as f:
        f.truncate(16 << 20)
    subprocess.run(["mkntfs", "-F", "-Q", "-q", "-T", "-L", "Diff", "-c", "4096", img], check=True,
                   capture_output=True)
    with Mounted(img) as m:
        # Reuse/old.bin first: the lowest record freed later, so a new file takes it.
        m.write("Reuse/old.bin", 2000, "a")
        m.write("Keep/orig.bin", 10000, "b")
        m.write("Keep/small.txt", 100, "c")
        m.write("Grow/log.txt", 5000, "d")
        m.write("Src/moved.bin", 7000, "e")
        m.write("Gone/a.bin", 3000, "f")
        m.write("Gone/b.bin", 4000, "g")
        m.write("Old/gone.bin", 6000, "h")
        os.makedirs(m.p("Dst"))
        os.makedirs(m.p("Links"))
    shutil.copyfile(img, os.path.join(tmp, "before.img"))
    with Mounted(img) as m:
        m.write("Grow/log.txt", 20000, "i")
        os.rename(m.p("Src/moved.bin"), m.p("Dst/moved.bin"))
        shutil.rmtree(m.p("Gone"))
        os.unlink(m.p("Old/gone.bin"))
        m.write("New/added.bin", 12000, "j")
        os.link(m.p("Keep/orig.bin"), m.p("Links/link.bin"))
        os.unlink(m.p("Reuse/old.bin"))
    # A fresh mount hands out the lowest free record first.
    with Mounted(img) as m:
        m.write("Reuse/new.bin", 2500, "k")
    os.rename(img, os.path.join(tmp, "after.img"))


def rows_of(data):
    return list(csv.reader(io.StringIO(data.decode("utf-8"), newline="")))


def csv_export(img):
    r = run(VOLARIX, "--export", "-", "--format", "csv", img)
    check(r.returncode == 0, f"csv export of {img}: {r.returncode} {r.stderr.decode()}")
    rows = rows_of(r.stdout)
    col = {name: k for k, name in enumerate(rows[0])}
    return [{name: row[k] for name, k in col.items()} for row in rows[1:]]


def diff(old, new, *options):
    r = run(VOLARIX, "--diff", old, "--export", "-", "--format", "csv", *options, new)
    check(r.returncode == 0, f"diff {options}: {r.returncode} {r.stderr.decode()}")
    rows = rows_of(r.stdout)
    check(rows and ",".join(rows[0]) == HEADER, f"diff header: {rows[:1]}")
    col = {name: k for k, name in enumerate(HEADER.split(","))}
    return [{name: row[k] for name, k in col.items()} for row in rows[1:]]


def fls(img):
    """path -> (record, size) of every allocated entry, as The Sleuth Kit reads them."""
    out = {}
    text = run("fls", "-r", "-p", "-l", img).stdout.decode()
    for line in text.splitlines():
        m = re.match(r"(\S)/(\S) (\*?\s*)(\d+)-\d+-\d+(?:\(realloc\))?:\t([^\t]+)\t(?:[^\t]*\t){4}(\d+)", line)
        if m and "*" not in m.group(3):
            out["C:\\" + m.group(5).replace("/", "\\")] = (int(m.group(4)), int(m.group(6)))
    return out


def sequence(img, record):
    m = re.search(r"Sequence:\s*(\d+)", run("istat", img, str(record)).stdout.decode())
    return int(m.group(1)) if m else None


def expected_folders(old_img, new_img, before, after):
    """The folder rows the csv exports give, matched by record number and the
    sequence number istat reads (a freed folder record may be taken by a new
    folder): path, status and the changes."""
    old = {int(r["record"]): r for r in before if r["type"] == "directory"}
    new = {int(r["record"]): r for r in after if r["type"] == "directory"}
    rows = {}

    def add(o, n):
        values = []
        for key in SUMS + ("files", "folders"):
            values.append((int(n[key]) if n else 0) - (int(o[key]) if o else 0))
        status = "added" if not o else "removed" if not n else "changed"
        if o and n and (o["name"] != n["name"] or o["parent_record"] != n["parent_record"]):
            status = "moved"
        if status != "changed" or any(values):
            rows[(n or o)["path"]] = (status, tuple(values))

    for rec in old.keys() | new.keys():
        o, n = old.get(rec), new.get(rec)
        if o and n and sequence(old_img, rec) != sequence(new_img, rec):
            add(o, None)
            add(None, n)
        else:
            add(o, n)
    return rows


def linked_path(rows):
    """The one path the csv export keeps for Keep/orig.bin and its hard link."""
    paths = [r["path"] for r in rows if r["path"] in ("C:\\Keep\\orig.bin", "C:\\Links\\link.bin")]
    check(len(paths) == 1, f"the hard-linked file is listed as {paths}")
    return paths[0] if paths else None


def changes(row):
    return tuple(int(row[f"{key}_change"]) for key in SUMS) + (int(row["files_change"]), int(row["folders_change"]))


def check_order(rows):
    keys = [(tuple(-abs(int(r[f"{s}_change"])) for s in SUMS), r["path"].encode()) for r in rows]
    check(keys == sorted(keys), "rows are not largest change first, then by path")


def check_folders(old, new):
    got = diff(old, new)
    check_order(got)
    before, after = csv_export(old), csv_export(new)
    want = expected_folders(old, new, before, after)
    have = {r["path"]: (r["status"], changes(r)) for r in got}
    check(have == want, f"folder rows\n  got  {sorted(have.items())}\n  want {sorted(want.items())}")
    for r in got:
        for s in SUMS:
            check(int(r[f"{s}_new"]) - int(r[f"{s}_old"]) == int(r[f"{s}_change"]), f"{r['path']} {s} sum")
    # The user's folders, each with the sign of what happened in it. New
    # took the record Gone freed: another folder, not Gone moved.
    known = {"C:\\Grow": ("changed", 20000, 0, 0), "C:\\Gone": ("removed", -7000, -2, 0),
             "C:\\Old": ("changed", -6000, -1, 0), "C:\\New": ("added", 12000, 1, 0),
             "C:\\Src": ("changed", -7000, -1, 0), "C:\\Dst": ("changed", 7000, 1, 0),
             "C:\\Reuse": ("changed", 500, 0, 0)}
    # A file with two names is summed once, under the name the scan keeps:
    # when that is the new link, its size moves from Keep to Links.
    if linked_path(after) == "C:\\Links\\link.bin":
        known.update({"C:\\Keep": ("changed", -10000, -1, 0), "C:\\Links": ("changed", 10000, 1, 0)})
    for path, (status, real, files, folders) in known.items():
        r = have.get(path)
        check(r is not None and r[0] == status and r[1][0] == real and r[1][3] == files and r[1][4] == folders,
              f"{path}: {r}, want {status} {real:+} files {files:+} folders {folders:+}")
    user = {p for p in have if not p.startswith("C:\\$")}
    check(user == set(known) | {"C:\\"}, f"user folders listed: {sorted(user)}")
    return {r["path"] for r in got}


def check_files(old, new, folder_paths):
    got = diff(old, new, "--files")
    check_order(got)
    files = {r["path"]: r for r in got if r["path"] not in folder_paths}
    check(len(got) - len(files) == len(folder_paths), "--files changed the folder rows")
    before, after = fls(old), fls(new)
    want = {"C:\\Grow\\log.txt": "changed", "C:\\Dst\\moved.bin": "moved", "C:\\Gone\\a.bin": "removed",
            "C:\\Gone\\b.bin": "removed", "C:\\Old\\gone.bin": "removed", "C:\\New\\added.bin": "added",
            "C:\\Reuse\\old.bin": "removed", "C:\\Reuse\\new.bin": "added"}
    if linked_path(csv_export(new)) == "C:\\Links\\link.bin":
        want["C:\\Links\\link.bin"] = "moved"
    user = {p: r["status"] for p, r in files.items() if not p.startswith("C:\\$")}
    check(user == want, f"file rows\n  got  {sorted(user.items())}\n  want {sorted(want.items())}")
    for path, status in want.items():
        r = files.get(path)
        if not r:
            continue
        size_old = before[path][1] if path in before else 0
        size_new = after[path][1] if path in after else 0
        if status == "moved":
            size_old = before["C:\\Src\\moved.bin" if "moved" in path else "C:\\Keep\\orig.bin"][1]
        check((int(r["subtree_real_size_old"]), int(r["subtree_real_size_new"])) == (size_old, size_new),
              f"{path}: sizes {r['subtree_real_size_old']} -> {r['subtree_real_size_new']}, fls {size_old} -> {size_new}")
        check(int(r["files_change"]) == 0 and int(r["folders_change"]) == 0, f"{path}: counts of a file")
    # The freed record taken by the new file: same number, another sequence number.
    rec_old, rec_new = before["C:\\Reuse\\old.bin"][0], after["C:\\Reuse\\new.bin"][0]
    check(rec_old == rec_new, f"the new file did not take the freed record ({rec_old}, {rec_new})")
    check(sequence(old, rec_old) != sequence(new, rec_new), "the reused record kept its sequence number")
    check(before["C:\\Src\\moved.bin"][0] == after["C:\\Dst\\moved.bin"][0], "the move changed the record")


def check_listing(old, new):
    r = run(VOLARIX, "--diff", old, "--export", "-", "--unit", "B", new, env=dict(os.environ, LC_ALL="C.UTF-8"))
    check(r.returncode == 0, f"listing diff: {r.returncode} {r.stderr.decode()}")
    lines = r.stdout.decode().split("\r\n")
    check(lines[0].startswith('"Path";"Status";"Real Size (+Subdirs, Old)"'), f"listing header: {lines[0]}")
    grow = [line for line in lines if line.startswith('"C:\\Grow";')]
    check(len(grow) == 1 and grow[0].split(";")[1:5] == ["changed", "5000", "25000", "+20000"],
          f"listing row of Grow: {grow}")
    check(len(lines) - 2 == len(diff(old, new)), "listing and csv differ in rows")


def check_identity(img):
    for fmt in ("csv", "listing"):
        r = run(VOLARIX, "--diff", img, "--export", "-", "--format", fmt, "--files", img)
        check(r.returncode == 0 and len(r.stdout.decode().split("\r\n")) == 2,
              f"{fmt} diff of a volume with itself: {r.returncode} {r.stdout[:400]!r}")


def check_statuses(tmp, old, new):
    out = os.path.join(tmp, "out.csv")
    for args, status in [(["--diff", os.path.join(tmp, "missing.img"), "--export", out, new], 1),
                         (["--diff", old, "--export", out, os.path.join(tmp, "missing.img")], 1),
                         (["--diff", old, "--export", out], 2),
                         (["--diff", old, new], 2),
                         (["--diff", old, "--export", out, "--format", "ncdu", new], 2),
                         (["--diff", old, "--export", old, new], 2)]:
        r = run(VOLARIX, *args)
        check(r.returncode == status and len(r.stderr.decode().splitlines()) == 1,
              f"{args}: status {r.returncode}, want {status}; {r.stderr.decode()!r}")
    check(not os.path.exists(out), "a failed comparison left its export")


def main():
    if os.geteuid() != 0 or not os.path.exists("/dev/fuse"):
        print("SKIP: needs root and /dev/fuse for ntfs-3g")
        return SKIP
    if VOLARIX == "--images":
        for tool in ("mkntfs", "ntfs-3g"):
            if not shutil.which(tool):
                print(f"SKIP: {tool} is not installed")
                return SKIP
        make_images(sys.argv[2])
        return 0
    for tool in ("mkntfs", "ntfs-3g", "fls", "istat"):
        if not shutil.which(tool):
            print(f"SKIP: {tool} is not installed")
            return SKIP
    tmp = tempfile.mkdtemp(prefix="volarix-diff-")
    try:
        make_images(tmp)
        old, new = os.path.join(tmp, "before.img"), os.path.join(tmp, "after.img")
        check_files(old, new, check_folders(old, new))
        check_listing(old, new)
        check_identity(new)
        check_statuses(tmp, old, new)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return finish("all diff checks passed")


if __name__ == "__main__":
    sys.exit(main())
