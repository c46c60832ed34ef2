#!/usr/bin/env python3
"""Build the NTFS fixture images used by the tests.

    make_fixtures.py OUTDIR [--only NAME ...]   raw images + NAME.json into OUTDIR
    make_fixtures.py --install [--only NAME]    tests/fixtures/NAME.img.gz + NAME.json,
                                                samples/sample.img + sample.json

Needs root, /dev/fuse, mkntfs and ntfs-3g (and mkfs.vfat for the FAT images).
If `faketime` is installed, ntfs-3g runs under a frozen clock so that rebuilt
images are byte-identical; without it only the timestamps differ.  Everything
else (tree, contents, creation order, record numbers) follows from fixed seeds.
The tests only read the committed images; nothing here runs in CI.
"""
import argparse
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FROZEN_CLOCK = "2024-01-01 00:00:00"

FA_READONLY, FA_HIDDEN, FA_SYSTEM = 0x1, 0x2, 0x4
FA_DIRECTORY, FA_ARCHIVE, FA_COMPRESSED = 0x10, 0x20, 0x800

AT_NAMES = {0x10: "$STANDARD_INFORMATION", 0x20: "$ATTRIBUTE_LIST", 0x30: "$FILE_NAME",
            0x40: "$OBJECT_ID", 0x50: "$SECURITY_DESCRIPTOR", 0x60: "$VOLUME_NAME",
            0x70: "$VOLUME_INFORMATION", 0x80: "$DATA", 0x90: "$INDEX_ROOT",
            0xA0: "$INDEX_ALLOCATION", 0xB0: "$BITMAP", 0xC0: "$REPARSE_POINT",
            0x100: "$LOGGED_UTILITY_STREAM"}


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def run(cmd, **kw):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)
    if r.returncode:
        raise SystemExit(f"{' '.join(cmd)} failed ({r.returncode}):\n{r.stdout}")
    return r.stdout


# ---------------------------------------------------------------- content

def text_bytes(seed, size):
    """Log-like text, one unique 4 KiB block repeated: real-looking bytes that cost
    almost nothing once the image is gzipped."""
    rng = random.Random(seed)
    want, size = size, min(size, 4096)
    words = ("volume record index cluster stream folder size bytes INFO WARN read "
             "attribute run sparse link name parent entry").split()
    out, n = [], 0
    while n < size:
        line = f"{n:08x} " + " ".join(rng.choice(words) for _ in range(rng.randint(3, 9))) + "\n"
        out.append(line)
        n += len(line)
    block = "".join(out).encode()[:size]
    return (block * (want // size + 1))[:want] if size else b""


def chunk_bytes(tag, i, size=4096):
    """One distinct line repeated: each chunk differs, yet gzips to a few bytes."""
    line = f"{tag} chunk {i:06d}\n".encode()
    return (line * (size // len(line) + 1))[:size]


def header_then_zeros(seed, size):
    """A short text header, then zeros: realistic sizes that cost almost nothing gzipped."""
    head = text_bytes(seed, min(size, 256))
    return head + bytes(size - len(head))


def write_file(path, data, mode=0o644):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, mode)
    try:
        mv = memoryview(data)
        while mv:
            mv = mv[os.write(fd, mv[:1 << 20]):]
    finally:
        os.close(fd)


def set_attrib(path, bits):
    os.setxattr(path, "system.ntfs_attrib_be", struct.pack(">I", bits))


# ---------------------------------------------------------------- volume lifecycle

class Volume:
    """A fresh NTFS volume in a regular file, mounted with ntfs-3g for the `with` body."""

    def __init__(self, img, size, label, cluster=4096, sector=512, extra=()):
        self.img, self.size, self.label = img, size, label
        self.cluster, self.sector, self.extra = cluster, sector, list(extra)
        self.mnt = img + ".mnt"
        self.proc = None

    def format(self):
        if os.path.exists(self.img):
            os.unlink(self.img)
        with open(self.img, "wb") as f:
            f.truncate(self.size)
        # -T: zero timestamps and a fixed serial, so the same arguments give the same bytes
        run(["mkntfs", "-F", "-Q", "-q", "-T", "-L", self.label, "-c", str(self.cluster),
             "-s", str(self.sector)] + self.extra + [self.img])

    def __enter__(self):
        self.format()
        os.makedirs(self.mnt, exist_ok=True)
        cmd = ["ntfs-3g", "-o", "compression,no_detach", self.img, self.mnt]
        if shutil.which("faketime"):
            cmd = ["faketime", "-f", FROZEN_CLOCK] + cmd
        # no_detach keeps ntfs-3g our child, so unmount can wait for it to flush and exit
        self.errlog = open(self.img + ".ntfs-3g.log", "w+")
        self.proc = subprocess.Popen(cmd, stdout=self.errlog, stderr=subprocess.STDOUT)
        for _ in range(200):
            if os.path.ismount(self.mnt):
                return self
            if self.proc.poll() is not None:
                self.errlog.seek(0)
                raise SystemExit("ntfs-3g failed: " + self.errlog.read())
            time.sleep(0.05)
        raise SystemExit("ntfs-3g did not mount " + self.img)

    def __exit__(self, *exc):
        os.sync()
        subprocess.run(["umount", self.mnt], check=True)
        self.proc.wait(timeout=120)
        self.errlog.close()
        os.unlink(self.errlog.name)
        os.rmdir(self.mnt)
        return False

    def p(self, rel):
        return os.path.join(self.mnt, rel)

    def rec(self, rel):
        # ntfs-3g reports the MFT record number as the inode number
        return os.lstat(self.p(rel)).st_ino


def tree_walk(vol):
    """Per directory: counts and the unique records (with sizes) beneath it, as the driver sees them."""
    out = {}

    def walk(rel):
        recs, files, dirs = {os.lstat(vol.p(rel) if rel else vol.mnt).st_ino: 0}, 0, 0
        for name in sorted(os.listdir(vol.p(rel) if rel else vol.mnt)):
            crel = f"{rel}/{name}" if rel else name
            st = os.lstat(vol.p(crel))
            if os.path.isdir(vol.p(crel)):
                sub, sf, sd = walk(crel)
                recs.update(sub)
                files += sf
                dirs += sd + 1
            else:
                files += 1
                recs[st.st_ino] = st.st_size
        out["/" + rel] = (files, dirs, recs)
        return recs, files, dirs

    walk("")
    return out


def tree_summary(walked, x):
    """Directory totals; each record counts once per subtree however many names it has."""
    cache = {}

    def cost(r):
        if r not in cache:
            cache[r] = x.clusters(r)
        return cache[r]

    return {path: dict(files=files, dirs=dirs,
                       logical_bytes=sum(recs.values()),
                       data_on_disk_bytes=sum(cost(r)[0] for r in recs) * x.cluster,
                       all_nonresident_bytes=sum(cost(r)[1] for r in recs) * x.cluster)
            for path, (files, dirs, recs) in walked.items()}


# ---------------------------------------------------------------- raw reader (oracle)

def decode_runs(buf, pos):
    runs, lcn = [], 0
    while buf[pos]:
        h = buf[pos]
        ln, lo = h & 0xF, h >> 4
        length = int.from_bytes(buf[pos + 1:pos + 1 + ln], "little")
        if lo:
            lcn += int.from_bytes(buf[pos + 1 + ln:pos + 1 + ln + lo], "little", signed=True)
            runs.append((lcn, length))
        else:
            runs.append((None, length))
        pos += 1 + ln + lo
    return runs


class Ntfs:
    """Just enough of an MFT reader to describe what the builders made."""

    def __init__(self, path, offset=0):
        self.f = open(path, "rb")
        self.offset = offset
        b = self.read(0, 512)
        if b[3:11] != b"NTFS    ":
            raise ValueError("not NTFS")
        self.sector = struct.unpack_from("<H", b, 0x0B)[0]
        spc = b[0x0D]
        spc = 1 << (256 - spc) if spc > 0x80 else spc
        self.cluster = self.sector * spc
        self.total_sectors = struct.unpack_from("<q", b, 0x28)[0]
        self.mft_lcn = struct.unpack_from("<q", b, 0x30)[0]
        cpr = struct.unpack_from("<b", b, 0x40)[0]
        self.record_size = 1 << -cpr if cpr < 0 else cpr * self.cluster
        cpi = struct.unpack_from("<b", b, 0x44)[0]
        self.index_size = 1 << -cpi if cpi < 0 else cpi * self.cluster
        self.hidden_sectors = struct.unpack_from("<I", b, 0x1C)[0]
        self.mft_runs = [(self.mft_lcn, 1 << 30)]   # good enough to bootstrap record 0
        self.mft_runs = self.data_runs(0)

    def read(self, off, n):
        self.f.seek(self.offset + off)
        return self.f.read(n)

    def record_offset(self, n):
        """Where record n starts, from the volume's start."""
        off, vpos = n * self.record_size, 0
        for lcn, length in self.mft_runs:
            span = length * self.cluster
            if off < vpos + span:
                return lcn * self.cluster + off - vpos
            vpos += span
        raise ValueError(f"record {n} beyond $MFT")

    def record(self, n):
        buf = bytearray(self.read(self.record_offset(n), self.record_size))
        if buf[:4] != b"FILE":
            return None
        usa_ofs, usa_cnt = struct.unpack_from("<HH", buf, 4)
        for i in range(1, usa_cnt):
            end = i * 512 - 2
            buf[end:end + 2] = buf[usa_ofs + 2 * i:usa_ofs + 2 * i + 2]
        return bytes(buf)

    def attrs(self, n):
        buf = self.record(n)
        if buf is None:
            return None, []
        flags = struct.unpack_from("<H", buf, 0x16)[0]
        base = struct.unpack_from("<Q", buf, 0x20)[0] & 0xFFFFFFFFFFFF
        pos = struct.unpack_from("<H", buf, 0x14)[0]
        out = []
        while pos + 8 <= len(buf):
            atype, alen = struct.unpack_from("<II", buf, pos)
            if atype == 0xFFFFFFFF or alen == 0:
                break
            nonres, nlen = buf[pos + 8], buf[pos + 9]
            nofs = struct.unpack_from("<H", buf, pos + 10)[0]
            a = dict(type=atype, name=buf[pos + nofs:pos + nofs + 2 * nlen].decode("utf-16-le"),
                     resident=not nonres)
            if nonres:
                a["start_vcn"], a["last_vcn"] = struct.unpack_from("<qq", buf, pos + 0x10)
                rofs = struct.unpack_from("<H", buf, pos + 0x20)[0]
                a["runs"] = decode_runs(buf, pos + rofs)
                if a["start_vcn"] == 0:
                    a["size"] = struct.unpack_from("<q", buf, pos + 0x30)[0]
            else:
                vlen, vofs = struct.unpack_from("<IH", buf, pos + 0x10)
                a["value"] = buf[pos + vofs:pos + vofs + vlen]
                a["size"] = vlen
            out.append(a)
            pos += alen
        return dict(in_use=bool(flags & 1), directory=bool(flags & 2), base=base), out

    def attr_list(self, n):
        """Entries of record n's $ATTRIBUTE_LIST: (type, name, start_vcn, record)."""
        _, attrs = self.attrs(n)
        for a in attrs:
            if a["type"] != 0x20:
                continue
            if a["resident"]:
                raw = a["value"]
            else:
                raw = b"".join(self.read(lcn * self.cluster, ln * self.cluster)
                               for lcn, ln in a["runs"] if lcn is not None)[:a["size"]]
            out, pos = [], 0
            while pos + 0x1A <= len(raw):
                atype, rlen, nlen, nofs = struct.unpack_from("<IHBB", raw, pos)
                if not rlen:
                    break
                vcn, ref = struct.unpack_from("<qQ", raw, pos + 8)
                name = raw[pos + nofs:pos + nofs + 2 * nlen].decode("utf-16-le")
                out.append((atype, name, vcn, ref & 0xFFFFFFFFFFFF))
                pos += rlen
            return out
        return []

    def data_runs(self, n, stream=""):
        """All runs of a $DATA stream, following the attribute list into extension records."""
        recs = [n] + sorted({r for t, nm, _, r in self.attr_list(n)
                             if t == 0x80 and nm == stream and r != n})
        pieces = []
        for r in recs:
            for a in self.attrs(r)[1]:
                if a["type"] == 0x80 and a["name"] == stream and not a["resident"]:
                    pieces.append((a["start_vcn"], a["runs"]))
        return [run for _, runs in sorted(pieces) for run in runs]

    def clusters(self, n):
        """(clusters of the unnamed $DATA, clusters of every non-resident attribute) of a file."""
        recs = [n] + sorted({r for *_, r in self.attr_list(n) if r != n})
        data = every = 0
        for r in recs:
            for a in self.attrs(r)[1]:
                if not a["resident"]:
                    c = sum(ln for lcn, ln in a["runs"] if lcn is not None)
                    every += c
                    if a["type"] == 0x80 and not a["name"]:
                        data += c
        return data, every

    def describe(self, n):
        """What a test wants to know about one record, as plain JSON."""
        hdr, attrs = self.attrs(n)
        alist = self.attr_list(n)
        ext = sorted({r for *_, r in alist if r != n})
        names = []
        for r in [n] + ext:
            for a in self.attrs(r)[1]:
                if a["type"] == 0x30:
                    v = a["value"]
                    names.append(dict(record=r, namespace=v[0x41],
                                      name=v[0x42:0x42 + 2 * v[0x40]].decode("utf-16-le")))
        d = dict(record=n, directory=hdr["directory"],
                 base_attributes=[AT_NAMES.get(a["type"], hex(a["type"])) +
                                  (":" + a["name"] if a["name"] else "") for a in attrs],
                 attribute_list=bool(alist), extension_records=ext,
                 file_names_in_base=sum(1 for x in names if x["record"] == n),
                 file_names_total=len(names))
        d["data_resident"] = any(a["type"] == 0x80 and not a["name"] and a["resident"] for a in attrs)
        d["data_on_disk_bytes"], d["all_nonresident_bytes"] = (c * self.cluster for c in self.clusters(n))
        if any(a["type"] == 0x80 and not a["name"] and not a["resident"] for a in attrs):
            runs = self.data_runs(n)
            d["data_runs"] = len(runs)
            d["data_sparse_runs"] = sum(1 for lcn, _ in runs if lcn is None)
        if any(x["namespace"] == 2 for x in names):
            d["dos_names"] = [x["name"] for x in names if x["namespace"] == 2]
        return d


# ---------------------------------------------------------------- builders
# Each builder fills a mounted volume and returns (notable, extra): notable maps a
# short key to a path inside the volume; after unmount those paths are looked up
# in the raw image so the manifest states what is really on disk.

HOSTILE_NAMES = [
    '"double quoted".txt', "it's single.txt", "semi;colon.txt", "$(echo x)",
    "-leading-dash.txt", "a..b", "rtl\u202etxt.exe", "new\nline.txt", "A&B.txt",
    "tab\there.txt", "back`tick`.txt", "100% done!.txt", "trailing dot.", "trailing space ",
]
UNICODE_NAMES = [
    "Résumé.txt", "naïve café.txt", "日本語のファイル.txt", "Ελληνικά.txt", "Привет.txt",
    "emoji 😀🎉.txt", "e\u0301-decomposed.txt", "Zürich ß.txt", "한국어.txt",
]


# Names the readers of the exports could misread: every control character,
# DEL, quotes, backslashes, characters beyond the BMP, cells a spreadsheet
# takes for formulas. ntfs-3g writes no NUL, unpaired surrogate or '/' in a
# name: the names of NAME_PATCHES are written with stand-in units that are
# patched into the record's $FILE_NAME after unmount (unit index, new unit);
# the directory index keeps the stand-ins, the program reads the records.
NAME_PATCHES = {
    "nul A1B": ((5, 0),), "nul A2C": ((5, 0),), "0lead": ((0, 0),),
    "sur 1": ((4, 0xDC80),), "sur 2": ((4, 0xDC81),), "sur 3": ((4, 0xD800),), "sur 4x": ((4, 0xDBFF),),
    "sur 67": ((4, 0xDC00), (5, 0xD800)), "slash 1": ((6, 0x2F),),
    "dnul 1x": ((5, 0),), "dsur 1": ((5, 0xDC80),),
}
NAME_DIRS = ["dnul 1x", "dsur 1", "dplain"]
NAME_FILES = [f"c{c:02x} {chr(c)}" for c in range(1, 32)] + [
    "del \x7f", 'quote "x"', "apostrophe 'x'", "back\\slash", "back\\u0041 literal", "emoji \U0001F600 \U0001D518",
    "=1+2", "+1", "-1", "@SUM(A1)", "\tlead tab", "\rlead cr", '=HYPERLINK("x")', "sur \ufffd", "nul A",
    "nul A1B", "nul A2C", "0lead", "sur 1", "sur 2", "sur 3", "sur 4x", "sur 67", "slash 1",
]


def build_names(v):
    n = {}
    for i, name in enumerate(NAME_FILES):
        write_file(v.p(name), text_bytes(700 + i, 1 + i))
        n[f"file_{i}"] = name
    for i, name in enumerate(NAME_DIRS):
        os.mkdir(v.p(name))
        write_file(v.p(name + "/inner.txt"), text_bytes(800 + i, 5))
        n[f"dir_{i}"] = name
        n[f"inner_{i}"] = name + "/inner.txt"
    return n, {}


def patched_units(name):
    units = list(struct.unpack(f"<{len(name.encode('utf-16-le')) // 2}H", name.encode("utf-16-le")))
    for at, unit in NAME_PATCHES.get(name, ()):
        units[at] = unit
    return units


def build_names_image(out, name):
    """The names volume, its stand-in units patched; the manifest lists every
    name as UTF-16LE units in hex (JSON texts cannot hold them all)."""
    img = os.path.join(out, name + ".img")
    m = make_volume(img, 4 << 20, "Names", build_names)
    x = Ntfs(img)
    with open(img, "r+b") as f:
        for key, fact in m["notable"].items():
            stand_in = fact["path"].rsplit("/", 1)[1]
            if stand_in not in NAME_PATCHES:
                continue
            record = fact["record"]
            _, attrs = x.attrs(record)
            buf, pos = x.record(record), struct.unpack_from("<H", x.record(record), 0x14)[0]
            for a in attrs:  # the $FILE_NAME holding the stand-in, found again by position
                alen = struct.unpack_from("<I", buf, pos + 4)[0]
                if a["type"] == 0x30 and a["value"][0x42:].decode("utf-16-le") == stand_in:
                    value_at = pos + struct.unpack_from("<H", buf, pos + 0x14)[0]
                    for at, unit in NAME_PATCHES[stand_in]:
                        where = value_at + 0x42 + 2 * at
                        assert where % 512 < 510, "a unit under the update sequence"
                        f.seek(x.record_offset(record) + where)
                        f.write(struct.pack("<H", unit))
                    break
                pos += alen
            else:
                raise SystemExit(f"no $FILE_NAME {stand_in!r} in record {record}")
    parents = {}
    for key, fact in m["notable"].items():
        if key.startswith("dir_"):
            parents[fact["path"]] = fact["record"]
    m["names"] = []
    for key, fact in sorted(m["notable"].items(), key=lambda kv: kv[1]["record"]):
        folder, leaf = fact["path"].rsplit("/", 1)
        units = patched_units(leaf)
        m["names"].append(dict(record=fact["record"], parent=parents.get(folder, 5), directory=key.startswith("dir_"),
                               utf16le=struct.pack(f"<{len(units)}H", *units).hex()))
    return dict(kind="NTFS volume, names patched", **m)


def build_basic(v):
    n = {}
    mk = lambda rel: os.makedirs(v.p(rel), exist_ok=True)
    write_file(v.p("root_file.txt"), text_bytes(1, 300))

    # nested directories, a file at every level
    deep = "Documents/Projects/Alpha/src/deep/deeper/deepest"
    mk(deep)
    parts = deep.split("/")
    for i in range(1, len(parts) + 1):
        rel = "/".join(parts[:i])
        write_file(v.p(f"{rel}/level{i}.txt"), text_bytes(100 + i, 97 * i))
    n["deepest_file"] = f"{deep}/level{len(parts)}.txt"

    # sizes around the resident / non-resident boundary and beyond
    mk("sizes")
    for size in [0, 1, 100, 400, 600, 699, 700, 1000, 4095, 4096, 4097, 10000, 65536, 300000, 1 << 20]:
        write_file(v.p(f"sizes/s{size:07d}.bin"), text_bytes(size, size))
    n["empty_file"] = "sizes/s0000000.bin"
    n["resident_file"] = "sizes/s0000600.bin"
    n["nonresident_small_file"] = "sizes/s0000699.bin"   # too big for a record next to its SD
    n["one_mib_file"] = "sizes/s1048576.bin"

    # sparse files: logical size far above the volume's
    mk("sparse")
    with open(v.p("sparse/sparse_1g.vhd"), "wb") as f:
        f.truncate(1 << 30)
    with open(v.p("sparse/sparse_tail.img"), "wb") as f:
        f.truncate(256 << 20)
        f.seek((256 << 20) - 65536)
        f.write(text_bytes(7, 65536))
    with open(v.p("sparse/sparse_head_tail.bin"), "wb") as f:
        f.write(text_bytes(8, 8192))
        f.truncate(64 << 20)
        f.seek((64 << 20) - 4096)
        f.write(text_bytes(9, 4096))
    n["sparse_file"] = "sparse/sparse_1g.vhd"
    n["sparse_tail_file"] = "sparse/sparse_tail.img"
    n["sparse_head_tail_file"] = "sparse/sparse_head_tail.bin"

    # one file, two names in different directories
    mk("links/one")
    mk("links/two")
    write_file(v.p("links/one/shared.dat"), text_bytes(11, 5000))
    os.link(v.p("links/one/shared.dat"), v.p("links/two/shared_alias.dat"))
    n["hard_link_file"] = "links/one/shared.dat"

    # named streams; the xattr interface maps user.NAME to stream NAME
    mk("streams/dir_with_stream")
    p = v.p("streams/with_streams.txt")
    write_file(p, text_bytes(12, 2000))
    os.setxattr(p, "user.Zone.Identifier", b"[ZoneTransfer]\r\nZoneId=3\r\n")
    os.setxattr(p, "user.thumbnail", text_bytes(13, 20000))
    os.setxattr(v.p("streams/dir_with_stream"), "user.note", b"a stream on a directory")
    n["streams_file"] = "streams/with_streams.txt"
    n["streams_dir"] = "streams/dir_with_stream"

    # DOS attribute bits
    mk("attrs/hidden_dir")
    set_attrib(v.p("attrs/hidden_dir"), FA_DIRECTORY | FA_HIDDEN)
    write_file(v.p("attrs/hidden_dir/inside.txt"), text_bytes(14, 500))
    for name, bits in [("hidden.txt", FA_HIDDEN), ("system.txt", FA_SYSTEM),
                       ("hidden_system.txt", FA_HIDDEN | FA_SYSTEM),
                       ("readonly.txt", FA_READONLY)]:
        write_file(v.p(f"attrs/{name}"), text_bytes(len(name), 3000))
        set_attrib(v.p(f"attrs/{name}"), FA_ARCHIVE | bits)
        n[name.split(".")[0] + "_file"] = f"attrs/{name}"
    # files created in a compressed directory inherit compression
    mk("attrs/compressed")
    set_attrib(v.p("attrs/compressed"), FA_DIRECTORY | FA_COMPRESSED)
    write_file(v.p("attrs/compressed/server.log"), text_bytes(15, 400000))
    write_file(v.p("attrs/compressed/small.txt"), text_bytes(16, 200))
    write_file(v.p("attrs/compressed/zeros.bin"), bytes(200000))
    n["compressed_file"] = "attrs/compressed/server.log"
    n["compressed_zero_file"] = "attrs/compressed/zeros.bin"

    # explicit DOS short names (ntfs-3g creates none by itself)
    mk("dosname/Program Files Long Directory")
    os.setxattr(v.p("dosname/Program Files Long Directory"), "system.ntfs_dos_name", b"PROGRA~1")
    p = v.p("dosname/A long file name for the short name case.txt")
    write_file(p, text_bytes(17, 1500))
    os.setxattr(p, "system.ntfs_dos_name", b"LONGFI~1.TXT")
    n["dos_name_file"] = "dosname/A long file name for the short name case.txt"
    n["dos_name_dir"] = "dosname/Program Files Long Directory"

    # one file with 121 names: its $FILE_NAMEs overflow into extension records
    mk("manylinks/aliases")
    target = "manylinks/target.bin"
    write_file(v.p(target), text_bytes(18, 5000))
    for i in range(120):
        os.link(v.p(target), v.p(f"manylinks/aliases/alias_{i:03}_of_the_many_links_target.bin"))
    n["many_links_file"] = target

    # fragmentation: interleaved synced appends give two files with hundreds of runs;
    # alternating data/holes gives a sparse runlist longer than a record
    mk("frag")
    fa = os.open(v.p("frag/interleaved_a.bin"), os.O_WRONLY | os.O_CREAT, 0o644)
    fb = os.open(v.p("frag/interleaved_b.bin"), os.O_WRONLY | os.O_CREAT, 0o644)
    for i in range(720):
        for fd, tag in ((fa, 1), (fb, 2)):
            os.write(fd, chunk_bytes(tag, i))
            os.fsync(fd)
    os.close(fa)
    os.close(fb)
    fd = os.open(v.p("frag/partial_download.part"), os.O_WRONLY | os.O_CREAT, 0o644)
    os.ftruncate(fd, 2 * 400 * 4096)
    for i in range(400):
        os.pwrite(fd, chunk_bytes("part", 2 * i), 2 * i * 4096)
    os.close(fd)
    # even chunks first, odd ones later: ntfs-3g places each at "previous lcn + vcn gap",
    # so the odd ones land in the gaps and the file ends up in one run, yet the runlist
    # grew through hundreds of runs on the way and left an attribute list behind
    fd = os.open(v.p("frag/holes_filled.bin"), os.O_WRONLY | os.O_CREAT, 0o644)
    os.ftruncate(fd, 2 * 400 * 4096)
    for phase in (0, 1):
        for i in range(phase, 800, 2):
            os.pwrite(fd, chunk_bytes("filled", i), i * 4096)
        os.fsync(fd)
    os.close(fd)
    # backwards: every chunk has no allocated neighbour to extend, so each is its own
    # one-cluster run, in descending order on disk
    fd = os.open(v.p("frag/written_backwards.bin"), os.O_WRONLY | os.O_CREAT, 0o644)
    os.ftruncate(fd, 600 * 4096)
    for i in reversed(range(600)):
        os.pwrite(fd, chunk_bytes("backwards", i), i * 4096)
    os.close(fd)
    n["fragmented_file"] = "frag/written_backwards.bin"
    n["attr_list_single_run_file"] = "frag/holes_filled.bin"
    n["interleaved_file"] = "frag/interleaved_a.bin"
    n["interleaved_file_2"] = "frag/interleaved_b.bin"
    n["sparse_fragmented_file"] = "frag/partial_download.part"

    # a directory large enough for several index blocks
    mk("bigdir")
    for i in range(1500):
        write_file(v.p(f"bigdir/entry_{i:04}.txt"), text_bytes(i, i % 50))
    n["big_directory"] = "bigdir"

    mk("unicode/文件夹 ünïcødé")
    for i, name in enumerate(UNICODE_NAMES):
        write_file(v.p(f"unicode/{name}"), text_bytes(200 + i, 100 + i))
        write_file(v.p(f"unicode/文件夹 ünïcødé/{name}"), text_bytes(300 + i, 50))
    n["emoji_file"] = "unicode/emoji 😀🎉.txt"

    mk("hostile/dir; rm -rf x")
    for i, name in enumerate(HOSTILE_NAMES):
        write_file(v.p(f"hostile/{name}"), text_bytes(400 + i, 10 + i))
        n["hostile_" + str(i)] = f"hostile/{name}"
    write_file(v.p("hostile/dir; rm -rf x/inner.txt"), text_bytes(450, 10))
    longname = ("L" * 251) + ".txt"
    write_file(v.p(f"hostile/{longname}"), b"255 chars")
    n["longest_name_file"] = f"hostile/{longname}"

    # created then deleted: free records between used ones
    mk("gaps")
    for i in range(40):
        write_file(v.p(f"gaps/keep_{i:02}.txt"), text_bytes(500 + i, 100))
        write_file(v.p(f"gaps/gone_{i:02}.txt"), text_bytes(600 + i, 5000))
    mk("gaps/gone_dir")
    write_file(v.p("gaps/gone_dir/x.txt"), b"x")
    for i in range(40):
        os.unlink(v.p(f"gaps/gone_{i:02}.txt"))
    os.unlink(v.p("gaps/gone_dir/x.txt"))
    os.rmdir(v.p("gaps/gone_dir"))
    return n, {"deleted_files": 41, "deleted_dirs": 1}


def build_rec4k(v):
    os.makedirs(v.p("docs/sub"))
    write_file(v.p("docs/readme.txt"), text_bytes(1, 1200))
    write_file(v.p("docs/sub/resident.txt"), text_bytes(2, 3000))   # still resident in 4 KiB records
    write_file(v.p("docs/sub/nonresident.bin"), text_bytes(3, 50000))
    os.mkdir(v.p("other"))
    os.link(v.p("docs/readme.txt"), v.p("other/readme_link.txt"))
    write_file(v.p("empty.txt"), b"")
    return {"resident_3000_file": "docs/sub/resident.txt",
            "nonresident_file": "docs/sub/nonresident.bin",
            "hard_link_file": "docs/readme.txt"}, {}


def build_links(v):
    """Hard links and named streams: names in several folders, in one folder,
    a short name beside a hard link, names and streams in extension records."""
    mk = lambda rel: os.makedirs(v.p(rel), exist_ok=True)
    for d in ("a", "b", "c/deep", "long", "s/dir_with_stream"):
        mk(d)
    write_file(v.p("a/report.txt"), text_bytes(1, 5000))
    os.link(v.p("a/report.txt"), v.p("b/report_copy.txt"))
    write_file(v.p("a/three.bin"), text_bytes(2, 20000))
    os.link(v.p("a/three.bin"), v.p("b/three_again.bin"))
    os.link(v.p("a/three.bin"), v.p("c/deep/three_third.bin"))
    write_file(v.p("a/same_dir_1.txt"), text_bytes(3, 700))
    os.link(v.p("a/same_dir_1.txt"), v.p("a/same_dir_2.txt"))
    # a short name on one of two names; and one on a file with a single name
    p = v.p("b/A long name beside its short one.txt")
    write_file(p, text_bytes(4, 1200))
    os.setxattr(p, "system.ntfs_dos_name", b"ALONGN~1.TXT")
    os.link(p, v.p("c/short_name_linked.txt"))
    p = v.p("a/Only one name and a short one.txt")
    write_file(p, text_bytes(5, 900))
    os.setxattr(p, "system.ntfs_dos_name", b"ONLYON~1.TXT")
    # four names of 200 characters: they do not fit one record
    first = "long/" + "n" * 196 + "_one"
    write_file(v.p(first), text_bytes(6, 3000))
    for i, d in enumerate(("a", "b", "c/deep")):
        os.link(v.p(first), v.p(f"{d}/" + "m" * 196 + f"_{i:03}"))
    # named streams: resident, non-resident, empty; on a hard-linked file, on a directory
    p = v.p("s/plain.txt")
    write_file(p, text_bytes(7, 2000))
    os.setxattr(p, "user.Zone.Identifier", b"[ZoneTransfer]\r\nZoneId=3\r\n")
    os.setxattr(p, "user.big", text_bytes(8, 60000))
    os.setxattr(p, "user.empty", b"")
    os.setxattr(v.p("a/report.txt"), "user.note", b"a stream on a file with two names")
    os.setxattr(v.p("s/dir_with_stream"), "user.note", b"a stream on a directory")
    # forty streams: they spill into extension records
    p = v.p("s/many_streams.dat")
    write_file(p, text_bytes(9, 300))
    for i in range(40):
        os.setxattr(p, f"user.stream_{i:02}", text_bytes(100 + i, 150 + 7 * i))
    return {"two_names_file": "a/report.txt", "three_names_file": "a/three.bin",
            "same_folder_file": "a/same_dir_1.txt",
            "short_name_linked_file": "b/A long name beside its short one.txt",
            "long_names_file": first, "streams_file": "s/plain.txt",
            "many_streams_file": "s/many_streams.dat"}, {}


def build_small_tree(v):
    os.makedirs(v.p("a/b/c"))
    write_file(v.p("top.txt"), text_bytes(1, 100))
    write_file(v.p("a/resident.txt"), text_bytes(2, 400))
    write_file(v.p("a/b/nonresident.bin"), text_bytes(3, 100000))
    write_file(v.p("a/b/c/odd_size.bin"), text_bytes(4, 70001))
    with open(v.p("a/b/c/sparse.bin"), "wb") as f:
        f.truncate(32 << 20)
        f.seek((32 << 20) - 1000)
        f.write(text_bytes(5, 1000))
    write_file(v.p("a/b/c/empty"), b"")
    return {"nonresident_file": "a/b/nonresident.bin", "odd_size_file": "a/b/c/odd_size.bin",
            "sparse_file": "a/b/c/sparse.bin", "resident_file": "a/resident.txt"}, {}


def build_mftfrag(v):
    # Fill the volume (MFT zone included) with one-cluster files, free every other
    # one, then create resident files: the MFT can only grow into the one-cluster
    # holes, so its runlist outgrows record 0 and moves into extension records.
    os.mkdir(v.p("fill"))
    block = text_bytes(1, 4096)
    filled = 0
    try:
        while True:
            write_file(v.p(f"fill/f{filled:05}"), block)
            filled += 1
    except OSError:
        if os.path.exists(v.p(f"fill/f{filled:05}")):   # the one that did not fit
            os.unlink(v.p(f"fill/f{filled:05}"))
    for i in range(0, filled, 2):
        os.unlink(v.p(f"fill/f{i:05}"))
    os.mkdir(v.p("many"))
    made = 0
    try:
        while True:
            write_file(v.p(f"many/r{made:05}"), text_bytes(made, 20))
            made += 1
    except OSError:
        if os.path.exists(v.p(f"many/r{made:05}")):
            os.unlink(v.p(f"many/r{made:05}"))
    for i in range(made - 50, made):    # leave free records at the end of the MFT
        os.unlink(v.p(f"many/r{i:05}"))
    return {"mft": 0}, {"filler_files_created": filled, "filler_files_kept": filled // 2,
                        "resident_files_created": made, "resident_files_kept": made - 50}


SAMPLE_TREE = {
    "Users/alice/Documents": (".docx", ".pdf", ".xlsx", ".txt"),
    "Users/alice/Documents/Taxes 2023": (".pdf", ".csv"),
    "Users/alice/Pictures/Holiday": (".jpg",),
    "Users/alice/Music": (".mp3", ".flac"),
    "Users/alice/Downloads": (".zip", ".exe", ".msi", ".iso"),
    "Users/alice/AppData/Local/Temp": (".tmp", ".log"),
    "Users/alice/AppData/Roaming/Editor": (".json", ".ini"),
    "Users/bob/Documents": (".docx", ".txt"),
    "Users/bob/Videos": (".mp4",),
    "Users/Public/Desktop": (".lnk",),
    "Program Files/Editor": (".exe", ".dll", ".dat"),
    "Program Files/Editor/plugins": (".dll",),
    "Program Files/Common Files/Shared": (".dll",),
    "Program Files (x86)/Old Game/data": (".pak", ".dat"),
    "Windows/System32": (".dll", ".exe", ".sys"),
    "Windows/System32/drivers": (".sys",),
    "Windows/System32/config": ("",),
    "Windows/Fonts": (".ttf",),
    "Windows/Logs": (".log",),
    "ProgramData/Cache": (".bin",),
}


def build_sample(v):
    rng = random.Random(2024)
    n = {}
    dirs = list(SAMPLE_TREE)
    for d in dirs:
        os.makedirs(v.p(d))
    set_attrib(v.p("Windows/Logs"), FA_DIRECTORY | FA_COMPRESSED)
    set_attrib(v.p("ProgramData"), FA_DIRECTORY | FA_HIDDEN)
    set_attrib(v.p("Users/alice/AppData"), FA_DIRECTORY | FA_HIDDEN)
    # heavy tail: most files a few KiB, a few in the MiB range; budget keeps the raw
    # image small, and content is mostly zeros so it compresses to almost nothing
    weights = [1 + 6 * (d.startswith("Windows/System32")) + 2 * (d.endswith("Temp")) for d in dirs]
    budget, count = 7 << 20, 0
    syll = ["win", "core", "net", "gfx", "util", "crt", "ui", "shell", "hal", "kbd",
            "data", "photo", "report", "notes", "track", "img", "setup", "update"]
    paths = []
    while count < 600:
        d = rng.choices(dirs, weights)[0]
        size = min(int(rng.lognormvariate(8.0, 2.0)), 2 << 20)
        if rng.random() < 0.08:
            size = 0
        if size > budget:
            continue
        ext = rng.choice(SAMPLE_TREE[d])
        name = "".join(rng.choice(syll) for _ in range(rng.randint(1, 3))) + str(rng.randint(0, 999)) + ext
        rel = f"{d}/{name}"
        if os.path.exists(v.p(rel)):
            continue
        data = text_bytes(count, size) if d == "Windows/Logs" else header_then_zeros(count, size)
        write_file(v.p(rel), data)
        budget -= size
        count += 1
        paths.append(rel)
    for rel in paths:
        if rel.startswith("Windows/System32") and rng.random() < 0.1:
            set_attrib(v.p(rel), FA_ARCHIVE | FA_SYSTEM | FA_HIDDEN)
        elif rng.random() < 0.02:
            set_attrib(v.p(rel), FA_ARCHIVE | FA_HIDDEN)
    write_file(v.p("pagefile.sys"), header_then_zeros(1, 1 << 20))
    set_attrib(v.p("pagefile.sys"), FA_ARCHIVE | FA_HIDDEN | FA_SYSTEM)
    with open(v.p("Users/bob/Videos/vm disk.vhdx"), "wb") as f:
        f.truncate(4 << 30)
        f.write(header_then_zeros(2, 65536))
    write_file(v.p("Users/alice/Documents/Budget 2024.xlsx"), header_then_zeros(3, 48000))
    os.link(v.p("Users/alice/Documents/Budget 2024.xlsx"), v.p("Users/bob/Documents/Budget 2024.xlsx"))
    sys32 = next(rel for rel in paths if rel.startswith("Windows/System32/") and rel.endswith(".dll"))
    os.link(v.p(sys32), v.p("Program Files/Common Files/Shared/" + os.path.basename(sys32)))
    p = v.p("Users/alice/Downloads/setup.exe")
    write_file(p, header_then_zeros(4, 900000))
    os.setxattr(p, "user.Zone.Identifier", b"[ZoneTransfer]\r\nZoneId=3\r\n")
    os.setxattr(p, "user.SmartScreen", header_then_zeros(5, 6000))
    n.update(hard_link_file="Users/alice/Documents/Budget 2024.xlsx", hard_link_file_2=sys32,
             streams_file="Users/alice/Downloads/setup.exe",
             sparse_file="Users/bob/Videos/vm disk.vhdx",
             compressed_dir="Windows/Logs", hidden_system_file="pagefile.sys")
    return n, {"generated_files": count}


# ---------------------------------------------------------------- image assembly

def ntfs_check(img, offset_sectors=0):
    """fls must walk the whole tree without complaint; returns its entry count."""
    r = subprocess.run(["fls", "-r", "-p", "-o", str(offset_sectors), img],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode or r.stderr.strip():
        raise SystemExit(f"fls failed on {img}: {r.stderr.decode(errors='replace')}")
    return r.stdout.count(b"\n")


def attrib_of(path):
    try:
        return struct.unpack(">I", os.getxattr(path, "system.ntfs_attrib_be"))[0]
    except OSError:
        return None


def make_volume(img, size, label, builder, cluster=4096, sector=512, extra=()):
    """Format, fill, unmount and check one volume; returns its manifest."""
    with Volume(img, size, label, cluster, sector, extra) as v:
        notable, notes = builder(v)
        facts = {}
        for key, rel in notable.items():
            if isinstance(rel, int):
                facts[key] = dict(record=rel)
                continue
            st = os.lstat(v.p(rel))
            facts[key] = dict(path="/" + rel, record=st.st_ino, size=st.st_size, links=st.st_nlink,
                              attributes=hex(attrib_of(v.p(rel)) or 0))
        walked = tree_walk(v)
    out = run(["ntfsfix", "-n", img])
    if "processed successfully" not in out:
        raise SystemExit(f"ntfsfix -n {img}:\n{out}")
    x = Ntfs(img)
    for key, f in facts.items():
        f.update(x.describe(f["record"]))
    return dict(label=label, bytes=size,
                geometry=dict(sector_size=x.sector, cluster_size=x.cluster,
                              record_size=x.record_size, index_block_size=x.index_size,
                              total_sectors=x.total_sectors, mft_lcn=x.mft_lcn,
                              hidden_sectors=x.hidden_sectors,
                              mft_data_runs=len(x.mft_runs)),
                fls_entries=ntfs_check(img), notable=facts, notes=notes,
                directories=tree_summary(walked, x))


def chs(lba, heads=255, spt=63):
    c, rest = divmod(lba, heads * spt)
    if c > 1023:
        return b"\xfe\xff\xff"
    h, s = divmod(rest, spt)
    return bytes([h, (s + 1) | ((c >> 2) & 0xC0), c & 0xFF])


def mbr(entries, signature=0x564F4C58):
    """Boot sector with up to four (type, start, count) primary entries."""
    b = bytearray(512)
    struct.pack_into("<I", b, 440, signature)
    for i, (ptype, start, count) in enumerate(entries):
        struct.pack_into("<B3sB3sII", b, 446 + 16 * i, 0, chs(start), ptype,
                         chs(start + count - 1), start, count)
    b[510:512] = b"\x55\xaa"
    return bytes(b)


def gpt(disk_sectors, parts, disk_guid):
    """(protective MBR + primary header + entries, backup entries + header) for 512-byte sectors."""
    import uuid
    basic_data = uuid.UUID("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7").bytes_le
    entries = bytearray(128 * 128)
    for i, (start, count, guid, name) in enumerate(parts):
        struct.pack_into("<16s16sQQQ72s", entries, 128 * i, basic_data, uuid.UUID(guid).bytes_le,
                         start, start + count - 1, 0, name.encode("utf-16-le"))
    last = disk_sectors - 1
    ecrc = zlib.crc32(entries)

    def header(cur, other, entries_lba):
        h = bytearray(struct.pack("<8sIIIIQQQQ16sQIII", b"EFI PART", 0x10000, 92, 0, 0, cur, other,
                                  34, last - 33, uuid.UUID(disk_guid).bytes_le, entries_lba,
                                  128, 128, ecrc))
        struct.pack_into("<I", h, 16, zlib.crc32(h))
        return bytes(h) + bytes(512 - len(h))

    pmbr = mbr([(0xEE, 1, min(last, 0xFFFFFFFF))], signature=0)
    return pmbr + header(1, last, 2) + bytes(entries), bytes(entries) + header(last, 1, last - 32)


def build_disk(out, name, scheme):
    img = os.path.join(out, name + ".img")
    disk = 20 << 20
    sectors = disk // 512
    if scheme == "mbr":
        layout = [("fat", 63, 2048 - 63, 0x01), ("ntfs", 2048, 36864, 0x07)]
    else:
        layout = [("ntfs", 2048, 16384, None), ("ntfs", 20480, 16384, None)]
    parts, blobs = [], []
    for i, (kind, start, count, ptype) in enumerate(layout):
        part = os.path.join(out, f"{name}.p{i + 1}")
        info = dict(index=i + 1, start_sector=start, sectors=count, offset_bytes=start * 512,
                    filesystem=kind)
        if ptype is not None:
            info["mbr_type"] = hex(ptype)
        if kind == "fat":
            with open(part, "wb") as f:
                f.truncate(count * 512)
            run(["mkfs.vfat", "-F", "12", "-n", "SMALLFAT", "-i", "12345678", "-h", str(start),
                 "--invariant", part])
        else:
            # -p/-H/-S make the boot sector agree with where the volume really sits
            info["volume"] = make_volume(part, count * 512, f"Data{i + 1}", build_small_tree,
                                         extra=["-p", str(start), "-H", "255", "-S", "63"])
        parts.append(info)
        blobs.append((start, part))
    with open(img, "wb") as f:
        f.truncate(disk)
        if scheme == "mbr":
            f.write(mbr([(t, s, c) for _, s, c, t in layout]))
        else:
            guids = ["5650F7B3-0000-4000-8000-00000000000%d" % (i + 1) for i in range(len(layout))]
            head, tail = gpt(sectors, [(s, c, g, "Basic data partition")
                                       for (_, s, c, _), g in zip(layout, guids)],
                             "5650F7B3-0000-4000-8000-000000000000")
            f.write(head)
            f.seek(disk - len(tail))
            f.write(tail)
            for p, g in zip(parts, guids):
                p["guid"] = g
        for start, part in blobs:
            f.seek(start * 512)
            with open(part, "rb") as src:
                f.write(src.read())
            os.unlink(part)
    for p in parts:
        if p["filesystem"] == "ntfs":
            p["fls_entries_in_disk"] = ntfs_check(img, p["start_sector"])
    return dict(kind=f"{scheme} partitioned disk", bytes=disk, sector_size=512, partitions=parts)


def build_fat32(out, name):
    img = os.path.join(out, name + ".img")
    if os.path.exists(img):
        os.unlink(img)
    with open(img, "wb") as f:
        f.truncate(34 << 20)    # FAT32 needs 65525 clusters: 1-sector clusters, ~33 MiB
    run(["mkfs.vfat", "-F", "32", "-s", "1", "-n", "NOTNTFS", "-i", "12345678", "--invariant", img])
    return dict(kind="FAT32 volume (not NTFS)", bytes=34 << 20)


def build_random(out, name):
    with open(os.path.join(out, name + ".img"), "wb") as f:
        f.write(random.Random(0xF1C5).randbytes(1 << 20))
    return dict(kind="pseudo-random bytes (no file system)", bytes=1 << 20)


def ntfs_image(size, label, builder, **kw):
    return lambda out, name: dict(kind="NTFS volume", **make_volume(
        os.path.join(out, name + ".img"), size, label, builder, **kw))


IMAGES = {
    "basic": ntfs_image(32 << 20, "Basic", build_basic),
    "rec4k": ntfs_image(8 << 20, "Rec4k", build_rec4k, sector=4096),
    "links": ntfs_image(8 << 20, "Links", build_links),
    "clus512": ntfs_image(8 << 20, "Clus512", build_small_tree, cluster=512),
    "clus64k": ntfs_image(16 << 20, "Clus64k", build_small_tree, cluster=65536),
    "mftfrag": ntfs_image(16 << 20, "MftFrag", build_mftfrag),
    "disk_mbr": lambda out, name: build_disk(out, name, "mbr"),
    "disk_gpt": lambda out, name: build_disk(out, name, "gpt"),
    "notntfs_fat32": build_fat32,
    "random": build_random,
    "sample": ntfs_image(16 << 20, "Sample", build_sample),
    "names": build_names_image,
}


def main():
    ap = argparse.ArgumentParser(description="Build the NTFS fixture images.")
    ap.add_argument("outdir", nargs="?", help="write raw NAME.img and NAME.json here")
    ap.add_argument("--only", action="append", choices=sorted(IMAGES), help="build just this one")
    ap.add_argument("--install", action="store_true",
                    help="write tests/fixtures/NAME.img.gz and samples/sample.img into the repo")
    a = ap.parse_args()
    if not a.outdir and not a.install:
        ap.error("give OUTDIR or --install")
    if os.geteuid() != 0:
        sys.exit("needs root (ntfs-3g mounts through FUSE)")
    names = a.only or list(IMAGES)
    out = a.outdir or tempfile.mkdtemp(prefix="volarix-fixtures-")
    os.makedirs(out, exist_ok=True)
    for name in names:
        t0 = time.time()
        manifest = dict(image=name, generator="tools/make_fixtures.py", **IMAGES[name](out, name))
        raw = os.path.join(out, name + ".img")
        with open(os.path.join(out, name + ".json"), "w") as f:
            json.dump(manifest, f, indent=1, ensure_ascii=False)
            f.write("\n")
        log(f"{name}: {os.path.getsize(raw)} bytes, {time.time() - t0:.1f}s")
        if a.install:
            if name == "sample":
                dest = os.path.join(REPO, "samples")
                shutil.copyfile(raw, os.path.join(dest, "sample.img"))
            else:
                dest = os.path.join(REPO, "tests", "fixtures")
                with open(os.path.join(dest, name + ".img.gz"), "wb") as f:
                    subprocess.run(["gzip", "-n", "-9", "-c", raw], stdout=f, check=True)
            shutil.copyfile(os.path.join(out, name + ".json"), os.path.join(dest, name + ".json"))
    if not a.outdir:
        shutil.rmtree(out)


if __name__ == "__main__":
    main()
