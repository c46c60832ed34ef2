#!/usr/bin/env python3
"""The export filters (--include, --exclude, --min-size, --modified-before,
--modified-after) against an independent reading of the same volumes: the
unfiltered csv export filtered here in Python, and The Sleuth Kit's
`fls -r -p -u` for the files a name pattern picks. Every filtered directory's
sums and counts must be those of what passes; every format takes the filter
and says what it hid on standard error; bad values are wrong usage.

    filter_test.py VOLARIX FIXTURES SAMPLES
"""
import csv
import datetime
import fnmatch
import gzip
import io
import json
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile

from checks import check, finish

VOLARIX, FIXTURES, SAMPLES = sys.argv[1], sys.argv[2], sys.argv[3]
HIDES = re.compile(r"^volarix: filter hides (\d+) files?, \d+(\.\d)? (B|KB|MB|GB|TB)\n$")
# Plain numbers on standard error: no grouping, '.' as decimal separator.
ENV = dict(os.environ, LC_ALL="C", LANG="C")


def run(args):
    return subprocess.run([VOLARIX, *args], capture_output=True, check=False, env=ENV)


def csv_rows(data):
    rows = list(csv.DictReader(io.StringIO(data.decode("utf-8"), newline="")))
    for r in rows:
        for k in ("real_size", "allocated_size", "used_size", "subtree_real_size", "subtree_allocated_size",
                  "subtree_used_size", "files", "folders", "record"):
            r[k] = int(r[k])
        # A name a spreadsheet would take for a formula is quoted with an apostrophe.
        for k in ("name", "path"):
            if r[k][:1] == "'" and r[k][1:2] in ("=", "+", "-", "@", "\t", "\r"):
                r[k] = r[k][1:]
    return rows


def filetime(text):
    """An ISO 8601 UTC time of the csv, or of a filter value, as a datetime;
    a time the record does not hold as the earliest."""
    if not text:
        return datetime.datetime.min
    text = re.sub(r"(\.\d{6})\d+", r"\1", text.rstrip("Z").replace(" ", "T"))
    for form in ("%Y-%m-%dT%H:%M:%S.%f", "%Y-%m-%dT%H:%M:%S", "%Y-%m-%dT%H:%M", "%Y-%m-%d"):
        try:
            return datetime.datetime.strptime(text, form)
        except ValueError:
            pass
    raise ValueError(text)


class Expected:
    """What a filter keeps of the unfiltered csv, decided here."""

    def __init__(self, rows, filt):
        self.rows = rows
        self.include = filt.get("include", [])
        self.exclude = filt.get("exclude", [])
        self.min_size = filt.get("min_size", 0)
        self.before = filetime(filt["before"]) if "before" in filt else None
        self.after = filetime(filt["after"]) if "after" in filt else None

    @staticmethod
    def split(patterns):
        names = [p.lower() for p in patterns if "\\" not in p]
        paths = [("?:" + p if p.startswith("\\") else p).lower() for p in patterns if "\\" in p]
        return names, paths

    @staticmethod
    def matches(patterns, text):
        # fnmatch's * crosses "\" as the program's does; no test pattern holds [ ].
        return any(fnmatch.fnmatchcase(text.lower(), p) for p in patterns)

    @staticmethod
    def folders_of(path):
        """The paths of the folders above path, below the root."""
        parts = path.split("\\")
        return ["\\".join(parts[:k]) for k in range(2, len(parts))]

    def passes(self, r):
        in_names, in_paths = self.split(self.include)
        ex_names, ex_paths = self.split(self.exclude)
        if r["path"].endswith(":\\"):
            return True  # the root
        above = self.folders_of(r["path"])
        if any(self.matches(ex_paths, f) for f in above) or self.matches(ex_paths, r["path"]):
            return False
        if r["type"] == "directory":
            return True
        if self.matches(ex_names, r["name"]):
            return False
        if self.include and not (self.matches(in_names, r["name"]) or self.matches(in_paths, r["path"]) or
                                 any(self.matches(in_paths, f) for f in above)):
            return False
        if r["real_size"] < self.min_size:
            return False
        modified = filetime(r["modified"])
        if self.before and modified >= self.before:
            return False
        return not (self.after and modified < self.after)


SIZES = ("real_size", "allocated_size", "used_size")


def own_extra(rows):
    """Per directory, what its sums hold beyond the files below it (the
    clusters of a folder's extension records count where the folder is):
    the unfiltered subtree sums less the files' and less what the folders
    directly below hold."""
    dirs = [x for x in rows if x["type"] == "directory"]
    files = [x for x in rows if x["type"] == "file"]
    below = {}
    for d in dirs:
        prefix = d["path"] if d["path"].endswith("\\") else d["path"] + "\\"
        got = [d["subtree_" + k] for k in SIZES]
        for f in files:
            if f["path"].startswith(prefix):
                got = [a - f[k] for a, k in zip(got, SIZES)]
        below[d["path"]] = got
    extra = {}
    for d in dirs:
        prefix = d["path"] if d["path"].endswith("\\") else d["path"] + "\\"
        kids = [x for x in dirs if x["path"].startswith(prefix) and "\\" not in x["path"][len(prefix):]
                and x is not d]
        extra[d["path"]] = [a - sum(below[k["path"]][i] for k in kids) for i, a in enumerate(below[d["path"]])]
    return extra


def check_case(image, label, unfiltered, name, filt, args):
    r = run(["--export", "-", "--format", "csv", *args, image])
    if not check(r.returncode == 0, f"{label} {name}: exit {r.returncode} {r.stderr!r}"):
        return None
    got = csv_rows(r.stdout)
    exp = Expected(unfiltered, filt)
    kept = [u for u in unfiltered if exp.passes(u)]
    hidden = [u for u in unfiltered if u["type"] == "file" and not exp.passes(u)]
    m = HIDES.match(r.stderr.decode())
    if check(m is not None, f"{label} {name}: stderr {r.stderr!r}"):
        check(int(m.group(1)) == len(hidden), f"{label} {name}: says {m.group(1)} hidden, {len(hidden)} are")
    check(sorted(x["path"] for x in got) == sorted(x["path"] for x in kept),
          f"{label} {name}: rows differ: extra {sorted({x['path'] for x in got} - {x['path'] for x in kept})[:5]} "
          f"missing {sorted({x['path'] for x in kept} - {x['path'] for x in got})[:5]}")
    files = [x for x in got if x["type"] == "file"]
    dirs = [x for x in got if x["type"] == "directory"]
    extra = own_extra(unfiltered)
    for d in dirs:
        prefix = d["path"] if d["path"].endswith("\\") else d["path"] + "\\"
        below = [f for f in files if f["path"].startswith(prefix)]
        want = [sum(f[k] for f in below) for k in SIZES]
        for x in dirs:
            if x is d or x["path"].startswith(prefix):
                want = [a + b for a, b in zip(want, extra[x["path"]])]
        have = [d["subtree_real_size"], d["subtree_allocated_size"], d["subtree_used_size"]]
        if not check(have == want, f"{label} {name}: {d['path']} sums {have} != {want} of what passes"):
            break
        check(d["files"] == len(below), f"{label} {name}: {d['path']} files {d['files']} != {len(below)}")
        folders = sum(1 for x in dirs if x["path"].startswith(prefix) and x is not d)
        check(d["folders"] == folders, f"{label} {name}: {d['path']} folders {d['folders']} != {folders}")
    return got


def fls_records(image, pattern):
    """Record numbers of the allocated regular files with a name that matches,
    as The Sleuth Kit reads the volume."""
    out = subprocess.run(["fls", "-r", "-p", "-u", image], capture_output=True, check=True).stdout
    # A name left in a folder's index over a record since freed is none.
    allocated = set()
    for line in subprocess.run(["ils", "-a", image], capture_output=True, check=True).stdout.decode().splitlines():
        if line[:1].isdigit():
            allocated.add(int(line.split("|")[0]))
    records = set()
    for line in out.decode("utf-8", "replace").splitlines():
        kind, _, rest = line.partition(" ")
        meta, _, path = rest.partition(":\t")
        name = path.rsplit("/", 1)[-1]
        meta = meta.lstrip("* ")
        if kind != "r/r" or ":" in name or name.startswith("$"):
            continue  # streams, and the system files fls names by path
        record = int(meta.split("-")[0])
        if record in allocated and fnmatch.fnmatchcase(name.lower(), pattern.lower()):
            records.add(record)
    return records


# Each case: a name, what the oracle reads, the command-line options.
CASES = [
    ("names", dict(include=["*.txt"]), ["--include", "*.txt"]),
    ("names folded", dict(include=["*.txt"]), ["--include", "*.TXT"]),
    ("several", dict(include=["*.txt", "f?le*"]), ["--include", "*.txt", "--include", "F?LE*"]),
    ("exclude names", dict(exclude=["*.txt", "~*"]), ["--exclude", "*.txt", "--exclude", "~*"]),
    ("subtree", dict(exclude=["*\\d*"]), ["--exclude", "*\\D*"]),
    ("below drive", dict(exclude=["\\s*", "\\w*"]), ["--exclude", "\\S*", "--exclude", "\\w*"]),
    ("include below drive", dict(include=["\\p*"]), ["--include", "\\P*"]),
    ("include path", dict(include=["*\\d*"]), ["--include", "*\\D*"]),
    ("both", dict(include=["*.bin", "*.txt"], exclude=["*\\d*"]),
     ["--include", "*.bin", "--include=*.txt", "--exclude", "*\\D*"]),
    ("min size", dict(min_size=4096), ["--min-size", "4K"]),
    ("min size bytes", dict(min_size=1000), ["--min-size=1000"]),
]


def time_cases(rows):
    """Before and after the median modification time of the files."""
    times = sorted(r["modified"] for r in rows if r["type"] == "file")
    mid = filetime(times[len(times) // 2]).strftime("%Y-%m-%dT%H:%M:%S")
    return [("before", dict(before=mid), ["--modified-before", mid]),
            ("after", dict(after=mid + "Z"), ["--modified-after", mid + "Z"]),
            ("after day", dict(after=mid[:10]), ["--modified-after", mid[:10]])]


def check_formats(image, label, filtered):
    """Every format takes the filter: the same files, the same totals."""
    files = [x for x in filtered if x["type"] == "file"]
    real = sum(x["real_size"] for x in files)
    args = ["--exclude", "*\\D*", "--min-size", "1"]
    with tempfile.TemporaryDirectory() as tmp:
        for fmt, target in (("ncdu", "-"), ("bodyfile", "-"), ("types", "-"),
                            ("sqlite", os.path.join(tmp, "out.db"))):
            r = run(["--export", target, "--format", fmt, *args, image])
            if not check(r.returncode == 0 and HIDES.match(r.stderr.decode()), f"{label} {fmt}: {r.stderr!r}"):
                continue
            text = r.stdout.decode("utf-8", "replace")
            if fmt == "types":
                total = sum(int(row[2]) for row in list(csv.reader(io.StringIO(text)))[1:])
                check(total == real, f"{label} types: real sizes {total} != {real}")
            elif fmt == "ncdu":
                def walk(node):
                    if isinstance(node, list):
                        return sum(walk(n) for n in node[1:])
                    return node.get("asize", 0)
                total = walk(json.loads(text)[3])
                check(total == real, f"{label} ncdu: apparent sizes {total} != {real}")
            elif fmt == "bodyfile":
                lines = [ln for ln in text.splitlines() if ln]
                check(len(lines) == len(filtered), f"{label} bodyfile: {len(lines)} lines != {len(filtered)}")
            elif fmt == "sqlite":
                with sqlite3.connect(os.path.join(tmp, "out.db")) as db:
                    n = db.execute("select count(*) from entries").fetchone()[0]
                check(n == len(filtered), f"{label} sqlite: {n} entries != {len(filtered)}")
        png = os.path.join(tmp, "t.png")
        r = run(["--treemap-png", png, "--size", "200x100", *args, image])
        check(r.returncode == 0 and HIDES.match(r.stderr.decode()) and os.path.getsize(png) > 0,
              f"{label} treemap: {r.stderr!r}")


def check_listing(image, label, unfiltered):
    """The listing's root row: the sums of what passes, as the csv has them."""
    args = ["--include", "*.txt", "--exclude", "*\\D*"]
    r = run(["--export", "-", "--all-dirs", *args, image])
    c = run(["--export", "-", "--format", "csv", *args, image])
    if not check(r.returncode == 0 and c.returncode == 0, f"{label} listing: {r.stderr!r}"):
        return
    rows = csv_rows(c.stdout)
    extra = own_extra(unfiltered)
    dirs = {x["record"]: x for x in rows if x["type"] == "directory"}
    lines = r.stdout.decode("utf-8").split("\r\n")[1:-1]
    check(len(lines) == len(dirs), f"{label} listing: {len(lines)} directories != {len(dirs)} of the csv")
    for line in lines:
        rid = int(line.split(";", 1)[0])
        files = [int(x) for x in line.rsplit(";", 3)[1:]]
        d = dirs.get(rid)
        if not check(d is not None, f"{label} listing: directory {rid} not in the csv"):
            continue
        own = [x for x in rows if x["type"] == "file" and x["parent_record"] == str(rid)]
        want = [sum(x[k] for x in own) + e for k, e in zip(SIZES, extra[d["path"]])]
        check(files == want, f"{label} listing: {rid} files' sizes {files} != {want}")


def check_identity(image, label):
    """A filter that hides nothing writes the bytes of no filter."""
    for fmt in ("listing", "csv", "ncdu"):
        plain = run(["--export", "-", "--format", fmt, "--files", image] if fmt == "listing"
                    else ["--export", "-", "--format", fmt, image])
        none = run(["--export", "-", "--format", fmt, "--exclude", "no such name*", image] +
                   (["--files"] if fmt == "listing" else []))
        if fmt == "ncdu":  # the time of the scan is written
            plain_out = re.sub(rb'"timestamp":\d+', b"", plain.stdout)
            none_out = re.sub(rb'"timestamp":\d+', b"", none.stdout)
        else:
            plain_out, none_out = plain.stdout, none.stdout
        check(plain_out == none_out, f"{label} {fmt}: a filter that hides nothing changed the export")
        check(plain.stderr == b"" and none.stderr == b"volarix: filter hides 0 files, 0 B\n",
              f"{label} {fmt}: stderr {plain.stderr!r} {none.stderr!r}")


def check_bad_values(image):
    for args in (["--min-size", "12X"], ["--min-size", "-1"], ["--min-size", ""], ["--modified-before", "2024-13-01"],
                 ["--modified-after", "yesterday"], ["--modified-after", "2023-02-29"],
                 ["--modified-before", "2024-05-01T25:00"], ["--include"], ["--exclude="]):
        r = run(["--export", "-", *args, image])
        err = r.stderr.decode()
        check(r.returncode == 2 and err.count("\n") == 1 and err.startswith("volarix: ") and r.stdout == b"",
              f"{args}: exit {r.returncode}, {err!r}")


def main():
    if not shutil.which("fls"):
        print("SKIP: The Sleuth Kit's fls is not installed")
        return 77
    tmp = tempfile.mkdtemp(prefix="volarix-filter-")
    try:
        images = []
        for label in ("basic", "clus512", "rec4k", "names"):
            packed = os.path.join(FIXTURES, label + ".img.gz")
            image = os.path.join(tmp, label + ".img")
            with gzip.open(packed) as src, open(image, "wb") as dst:
                shutil.copyfileobj(src, dst)
            images.append((label, image))
        images.append(("sample", os.path.join(SAMPLES, "sample.img")))
        for label, image in images:
            r = run(["--export", "-", "--format", "csv", image])
            check(r.returncode == 0 and r.stderr == b"", f"{label}: unfiltered export {r.stderr!r}")
            rows = csv_rows(r.stdout)
            for name, filt, args in CASES + time_cases(rows):
                check_case(image, label, rows, name, filt, args)
            got = check_case(image, label, rows, "formats", dict(exclude=["*\\d*"], min_size=1),
                             ["--exclude", "*\\D*", "--min-size", "1"])
            if got is not None:
                check_formats(image, label, got)
            check_listing(image, label, rows)
            if label != "names":
                got = check_case(image, label, rows, "tsk", dict(include=["*.txt"]), ["--include", "*.TXT"])
                if got is not None:
                    want = fls_records(image, "*.txt")
                    have = {x["record"] for x in got if x["type"] == "file" and not x["name"].startswith("$")}
                    check(have == want, f"{label}: *.txt records {sorted(have ^ want)[:8]} differ from fls")
        check_identity(images[0][1], "basic")
        check_bad_values(images[0][1])
    finally:
        shutil.rmtree(tmp)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
