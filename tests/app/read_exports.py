#!/usr/bin/env python3
"""Reads a whole-volume export back through its real consumer and checks every
directory against the listing export of the same volume.

    read_exports.py FORMAT DIR
    read_exports.py names DIR MANIFEST

DIR holds dirs.txt (--all-dirs listing), files.txt (--files --no-dirs listing)
and the export: csv (out.csv), ncdu (out.json, read by ncdu -f and gdu -f),
sqlite (out.db, read by the sqlite3 shell), bodyfile (out.body, read by mactime -b).
The second form reads out.csv, out.json, out.db and out.body of the names
fixture back, each through its reader, against the names in its MANIFEST.
Prints what disagrees; the exit status is 0 when nothing does.
"""
import csv
import json
import os
import subprocess
import sys

HOSTILE = ['"double quoted".txt', "it's single.txt", "semi;colon.txt", "new\nline.txt", "tab\there.txt",
           "Résumé.txt", "日本語のファイル.txt", "emoji 😀🎉.txt", "e\u0301-decomposed.txt", "dir; rm -rf x"]
problems = []


def listing_rows(path):
    """ID, parent ID, path and the three sizes of each line; the quoted name
    is not escaped, so the fields are split from both ends."""
    rows = []
    with open(path, "rb") as f:
        text = f.read().decode("utf-8")
    for line in text.split("\r\n")[1:]:
        if not line:
            continue
        left = line.split(";", 3)
        right = left[3].rsplit(";", 3)
        rows.append(dict(id=int(left[0]), base=int(left[1]), parent=int(left[2]), path=right[0][1:-1],
                         sizes=[int(x) for x in right[1:]]))
    return rows


def expected(folder):
    """Per directory: subtree sizes, files and folders below it, from the listing."""
    dirs = {r["id"]: r for r in listing_rows(os.path.join(folder, "dirs.txt"))}
    files = listing_rows(os.path.join(folder, "files.txt"))
    want = {d: dict(path=r["path"], sizes=[0, 0, 0], files=0, folders=0) for d, r in dirs.items()}

    def up(d):  # the directory and every one above it
        seen = set()
        while d in dirs and d not in seen:
            seen.add(d)
            yield d
            d = dirs[d]["parent"]

    for d, r in dirs.items():
        for a in up(d):
            want[a]["sizes"] = [x + y for x, y in zip(want[a]["sizes"], r["sizes"])]
            if a != d:
                want[a]["folders"] += 1
    for f in files:
        if f["id"] == f["base"] and f["id"] not in (5, 11):
            for a in up(f["parent"]):
                want[a]["files"] += 1
    return want


def compare(want, got, what):
    """got: directory record -> dict with any of sizes (3 or a subset by index), files, folders."""
    if set(got) != set(want):
        problems.append(f"{what}: directories differ: {sorted(set(got) ^ set(want))[:10]}")
    for d, g in got.items():
        w = want.get(d)
        if w is None:
            continue
        for key, value in g.items():
            if key == "path" and d == 5:
                continue  # the listing's root is "C:\\.", the exports' "C:\\"
            expect = w[key] if key != "size_pick" else [w["sizes"][k] for k in value[0]]
            if key == "size_pick":
                value = value[1]
            if value != expect:
                problems.append(f"{what}: directory {d} ({w['path']}) {key}: {value} != {expect}")


def check_csv(folder, want):
    with open(os.path.join(folder, "out.csv"), newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    header = rows[0]
    for r in rows:
        if len(r) != len(header):
            problems.append(f"csv: {len(r)} fields: {r}")
    rows = [dict(zip(header, r)) for r in rows[1:]]
    names = {r["name"] for r in rows}
    for n in HOSTILE:
        if n not in names:
            problems.append(f"csv: name {n!r} missing")
    got = {}
    for r in rows:
        if r["type"] == "directory":
            got[int(r["record"])] = dict(path=r["path"], sizes=[int(r["subtree_real_size"]),
                                         int(r["subtree_allocated_size"]), int(r["subtree_used_size"])],
                                         files=int(r["files"]), folders=int(r["folders"]))
    compare(want, got, "csv")
    times = [r["modified"] for r in rows if r["modified"]]
    if not times or not all(t.endswith("Z") and t[10] == "T" for t in times):
        problems.append(f"csv: times not ISO 8601 UTC: {times[:3]}")


def run(args, **kw):
    p = subprocess.run(args, capture_output=True, **kw)
    if p.returncode != 0:
        problems.append(f"{args[0]} exited {p.returncode}: {p.stderr[:500]!r}")
    return p.stdout


def check_ncdu(folder, want):
    path = os.path.join(folder, "out.json")
    # ncdu imports the file and writes it again: the tree it holds is what is checked.
    tree = json.loads(run(["ncdu", "-f", path, "-o", "-"]).decode("utf-8"))
    got, names = {}, set()

    # ncdu keeps no inode numbers but of hard links: directories are found by path.
    by_path = {w["path"]: d for d, w in want.items()}
    by_path["C:"] = 5

    def walk(node, path):
        info = node[0] if isinstance(node, list) else node
        names.add(info["name"])
        if not isinstance(node, list):
            return [info.get("asize", 0), info.get("dsize", 0)], 1, 0
        sizes, files, folders = [info.get("asize", 0), info.get("dsize", 0)], 0, 0
        for child in node[1:]:
            s, fi, fo = walk(child, path + "\\" + (child[0] if isinstance(child, list) else child)["name"])
            sizes = [a + b for a, b in zip(sizes, s)]
            files += fi
            folders += fo
        # ncdu keeps the record number as inode number.
        got[by_path.get(path, path)] = dict(size_pick=([0, 2], sizes), files=files, folders=folders)
        return sizes, files, folders + 1

    walk(tree[3], "C:")
    compare(want, got, "ncdu")
    # Files with more than one name are marked as hard links, and ncdu keeps the marks.
    def marked(node):
        info = node[0] if isinstance(node, list) else node
        here = {(info["name"], info["nlink"])} if info.get("hlnkc") else set()
        return here.union(*(marked(c) for c in node[1:])) if isinstance(node, list) else here
    ours, kept = marked(json.load(open(path, encoding="utf-8"))[3]), marked(tree[3])
    if not ours or ours != kept:
        problems.append(f"ncdu: hard links marked {sorted(ours)[:5]}, kept by ncdu {sorted(kept)[:5]}")
    for n in HOSTILE:
        if n not in names:
            problems.append(f"ncdu: name {n!r} missing")
    # gdu imports it too. Its total is the root's used size (apparent: real
    # size) plus what it counts of its own for a directory: an apparent 4096
    # bytes each, and up to that of disk usage.
    root, dirs = want[5]["sizes"], len(want)
    for flags, low, high in (([], root[2], root[2] + 4096 * dirs), (["-a"], root[0] + 4096 * dirs, root[0] + 4096 * dirs)):
        out = run(["gdu", "-f", path, "-n", "-p", "-s", "--no-prefix"] + flags).decode().split()
        if not out or not low <= int(out[0]) <= high:
            problems.append(f"gdu {flags}: total {out} not in [{low}, {high}]")


def check_sqlite(folder, want):
    db = os.path.join(folder, "out.db")
    query = ("SELECT id, subtree_real_size, subtree_allocated_size, subtree_used_size, files, folders"
             " FROM entries WHERE is_dir ORDER BY id;")
    got = {}
    for line in run(["sqlite3", "-separator", ",", db, query]).decode().splitlines():
        v = [int(x) for x in line.split(",")]
        got[v[0]] = dict(sizes=v[1:4], files=v[4], folders=v[5])
    compare(want, got, "sqlite")
    root = run(["sqlite3", db, "SELECT subtree_real_size FROM entries WHERE id = 5;"]).decode().strip()
    dirs = run(["sqlite3", db, "SELECT count(*) FROM entries WHERE is_dir;"]).decode().strip()
    if root != str(want[5]["sizes"][0]) or dirs != str(len(want)):
        problems.append(f"sqlite: root sum {root}, {dirs} directories; listing {want[5]['sizes'][0]}, {len(want)}")
    names = set(run(["sqlite3", db, "SELECT name FROM entries;"]).decode().split("\n"))
    for n in HOSTILE:
        if "\n" not in n and n not in names:
            problems.append(f"sqlite: name {n!r} missing")
    one = run(["sqlite3", db, "SELECT count(*) FROM entries WHERE name = 'new' || char(10) || 'line.txt';"])
    if one.decode().strip() != "1":
        problems.append("sqlite: the name with a newline is not kept")
    keys = run(["sqlite3", db, "SELECT key FROM volume ORDER BY key;"]).decode().split()
    if keys != sorted(["source", "label", "serial", "cluster_size", "record_size", "record_count", "scan_time",
                       "unreadable_records", "unreachable_mft_bytes", "clusters_in_use", "clusters_mapped",
                       "unaccounted_bytes", "free_bytes", "root", "scanned", "source_damage", "records_version"]):
        problems.append(f"sqlite: volume keys {keys}")


def check_bodyfile(folder, want):
    body = os.path.join(folder, "out.body")
    lines = open(body, encoding="utf-8").read().split("\n")[:-1]
    for line in lines:
        if len(line.split("|")) != 11:
            problems.append(f"bodyfile: {line!r}")
    # mactime turns it into a timeline: every entry shows up there under its inode.
    out = run(["mactime", "-b", body, "-d", "-y"]).decode("utf-8", "replace").splitlines()
    inodes = {l.split(",")[6] for l in out[1:] if l.count(",") >= 7}
    # mactime leaves out what has no time at all, as for fls's body files.
    entries = {l.split("|")[2] for l in lines if any(t != "0" for t in l.split("|")[7:])}
    if inodes != entries:
        problems.append(f"mactime: {len(inodes)} inodes in the timeline, {len(entries)} entries")
    if not any(l.endswith('\\new^line.txt"') for l in out):
        problems.append("mactime: the name with a newline is not in the timeline as new^line.txt")
    dirs = {int(l.split("|")[2]) for l in lines if l.split("|")[3].startswith("d/")}
    if dirs != set(want):
        problems.append(f"bodyfile: directories differ: {sorted(dirs ^ set(want))[:10]}")


# ---------------------------------------------------------------- names
# The names fixture: every record under a name that readers could misread,
# some patched to hold a NUL, an unpaired surrogate or '/'. Each reader must
# show every record, each under its own name.

FORMULA = tuple("=+-@\t\r")


def name_escapes(text):
    """The escapes of the text formats: NUL, '/' and unpaired surrogates as /uXXXX."""
    return "".join(f"/u{ord(c):04X}" if c in "\0/" or 0xD800 <= ord(c) <= 0xDFFF else c for c in text)


def unescape(text):
    out, k = [], 0
    while k < len(text):
        if text.startswith("/u", k) and len(text) >= k + 6:
            out.append(chr(int(text[k + 2:k + 6], 16)))
            k += 6
        else:
            out.append(text[k])
            k += 1
    return "".join(out)


def utf8(data):
    """Text that must be valid UTF-8; the undecodable bytes are reported."""
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError as e:
        problems.append(f"not UTF-8: {data!r}: {e}")
        return data.decode("utf-8", "replace")


def names_expected(manifest):
    """record -> (name, path, is directory) as stored, lone surrogates kept."""
    entries = json.load(open(manifest, encoding="utf-8"))["names"]
    names = {e["record"]: bytes.fromhex(e["utf16le"]).decode("utf-16-le", "surrogatepass") for e in entries}
    want = {}
    for e in entries:
        parent = "C:\\" if e["parent"] == 5 else "C:\\" + names[e["parent"]] + "\\"
        want[e["record"]] = (names[e["record"]], parent + names[e["record"]], e["directory"])
    if len(set(n for n, _, _ in want.values())) != len(want) - 2:  # two "inner.txt"
        problems.append("manifest: names not distinct")
    return want


def same(what, record, got, expect):
    if got != expect:
        problems.append(f"{what}: record {record}: {got!r} != {expect!r}")


def distinct(what, texts):
    if len(set(texts)) != len(texts):
        problems.append(f"{what}: {len(texts)} records, {len(set(texts))} different texts")


def names_csv(folder, want):
    with open(os.path.join(folder, "out.csv"), newline="", encoding="utf-8") as f:
        rows = {int(r["record"]): r for r in csv.DictReader(f)}
    for record, (name, path, _) in want.items():
        row = rows.get(record)
        if row is None:
            problems.append(f"csv: record {record} missing")
            continue
        for key, expect in (("name", name), ("path", path)):
            cell = row[key]
            # A cell a spreadsheet would take for a formula comes with an apostrophe.
            if name_escapes(expect).startswith(FORMULA):
                same("csv apostrophe", record, cell[:1], "'")
                cell = cell[1:]
            same(f"csv {key}", record, unescape(cell), expect)
    distinct("csv paths", [rows[r]["path"] for r in want if r in rows])


def names_sqlite(folder, want):
    db = os.path.join(folder, "out.db")
    got = {}
    for line in run(["sqlite3", "-separator", ",", db, "SELECT id, hex(name), hex(path) FROM entries;"]).split(b"\n"):
        if line:
            record, name, path = line.decode().split(",")
            got[int(record)] = (utf8(bytes.fromhex(name)), utf8(bytes.fromhex(path)))
    for record, (name, path, _) in want.items():
        if record not in got:
            problems.append(f"sqlite: record {record} missing")
            continue
        same("sqlite name", record, unescape(got[record][0]), name)
        same("sqlite path", record, unescape(got[record][1]), path)
    distinct("sqlite paths", [got[r][1] for r in want if r in got])
    nul = run(["sqlite3", db, "SELECT count(*) FROM entries WHERE instr(CAST(name AS BLOB), x'00') > 0;"]).strip()
    same("sqlite names holding a NUL", 0, nul, b"0")


def ncdu_names(tree):
    """Names of the root's entries, and of the entries of its directories by their name."""
    root, inner = [], {}
    for child in tree[3][1:]:
        info = child[0] if isinstance(child, list) else child
        root.append(info["name"])
        if isinstance(child, list):
            inner[info["name"]] = [(c[0] if isinstance(c, list) else c)["name"] for c in child[1:]]
    return root, inner


def names_ncdu(folder, want):
    path = os.path.join(folder, "out.json")
    ours = json.load(open(path, encoding="utf-8"))
    by_ino = {}

    def walk(node):
        info = node[0] if isinstance(node, list) else node
        by_ino[info.get("ino")] = info["name"]
        for c in node[1:] if isinstance(node, list) else ():
            walk(c)

    walk(ours[3])
    # A NUL as the text \u0000 (a backslash before a u as \u005C); an unpaired
    # surrogate as JSON's own escape.
    ncdu_form = lambda n: n.replace("\\u", "\\u005Cu").replace("\0", "\\u0000")
    for record, (name, _, _) in want.items():
        same("ncdu file", record, by_ino.get(record), ncdu_form(name))
    # ncdu imports it all (a DEL written as it is stopped the import) and
    # keeps each name: an unpaired surrogate as three bytes of its own.
    text = run(["ncdu", "-f", path, "-o", "-"])
    try:
        root, inner = ncdu_names(json.loads(text.decode("utf-8", "surrogatepass")))
    except ValueError as e:
        problems.append(f"ncdu: what it read back is cut short: {e}")
        root, inner = [], {}
    top = [(ncdu_form(n), d) for r, (n, p, d) in want.items() if p.count("\\") == 1]
    expect = sorted(n for n, _ in top)
    for n in expect:
        if n not in root:
            problems.append(f"ncdu: {n!r} missing")
    distinct("ncdu root names", root)
    for r, (n, p, d) in want.items():
        if d and inner.get(ncdu_form(n)) != ["inner.txt"]:
            problems.append(f"ncdu: directory {n!r} holds {inner.get(ncdu_form(n))}")
    # gdu lists the root's entries, each on a line, a directory's after a '/'
    # (an unpaired surrogate becomes U+FFFD in Go's JSON reader: that is gdu's own).
    listing = run(["gdu", "-n", "-p", "-f", path, "--no-prefix"]).decode("utf-8")
    for n, d in top:
        shown = ("/" if d else "") + "".join("\ufffd" if 0xD800 <= ord(c) <= 0xDFFF else c for c in n)
        if " " + shown + "\n" not in listing:
            problems.append(f"gdu: {shown!r} not listed")


def names_bodyfile(folder, want):
    body = os.path.join(folder, "out.body")
    lines = open(body, encoding="utf-8").read().split("\n")[:-1]
    # As fls writes them: a control character and '|' become '^'.
    fls_form = lambda p: "".join("^" if ord(c) < 0x20 or c == "|" else c for c in name_escapes(p))
    paths = {int(l.split("|")[2]): l.split("|")[1] for l in lines if len(l.split("|")) == 11}
    if len(paths) != len(lines):
        problems.append("bodyfile: lines without 11 fields")
    for record, (_, path, _) in want.items():
        same("bodyfile", record, paths.get(record), fls_form(path))
    distinct("bodyfile paths", [paths.get(r) for r in want])
    # mactime puts every entry in the timeline under its path (quoted, quotes doubled).
    out = run(["mactime", "-b", body, "-d", "-y"]).decode("utf-8")
    timeline = {(int(l.split(",")[6]), l.split(",", 7)[7]) for l in out.splitlines()[1:] if l.count(",") >= 7}
    for record, (_, path, _) in want.items():
        if (record, '"' + fls_form(path).replace('"', '""') + '"') not in timeline:
            problems.append(f"mactime: record {record} {fls_form(path)!r} not in the timeline")


if sys.argv[1] == "names":
    folder, manifest = sys.argv[2], sys.argv[3]
    want = names_expected(manifest)
    for check in (names_csv, names_sqlite, names_ncdu, names_bodyfile):
        check(folder, want)
    for p in problems[:60]:
        print(p)
    sys.exit(1 if problems else 0)

fmt, folder = sys.argv[1], sys.argv[2]
{"csv": check_csv, "ncdu": check_ncdu, "sqlite": check_sqlite, "bodyfile": check_bodyfile}[fmt](folder, expected(folder))
for p in problems[:40]:
    print(p)
sys.exit(1 if problems else 0)
