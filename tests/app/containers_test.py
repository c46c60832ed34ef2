#!/usr/bin/env python3
"""Disk image containers made here with the real tools (qemu-img, ewfacquire,
split) from the fixture volumes: each export through a container is byte for
byte the export of the raw image, a set with a part missing is refused with
one line naming it, a chunk that fails its checksum makes the scan
incomplete (exit status 3), and no container file is changed by a scan.
A bare $MFT (icat IMAGE 0) exports as its volume does.

    containers_test.py VOLARIX FIXTURES
"""
import gzip
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

from checks import check, finish

SKIP = 77
VOLARIX, FIXTURES = sys.argv[1], sys.argv[2]


def run(*args):
    return subprocess.run(args, capture_output=True, check=False)


def export(source, *options):
    r = run(VOLARIX, "--export", "-", *options, source)
    return r.returncode, r.stdout, r.stderr.decode(errors="replace")


def make(cmd):
    r = subprocess.run(cmd, capture_output=True, check=False)
    if r.returncode != 0:
        sys.exit(f"{' '.join(cmd)} failed: {r.stderr.decode(errors='replace')}")


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.file_digest(f, "sha256").hexdigest()


def hashes(folder):
    return {os.path.join(d, f): sha256(os.path.join(d, f)) for d, _, files in os.walk(folder) for f in files}


def containers(tmp, name, raw):
    """Every container of raw, by the path that opens it."""
    base = os.path.join(tmp, name)
    made = {}
    for fmt, options, suffix in [("qcow2", [], "qcow2"), ("vmdk", [], "vmdk"),
                                 ("vmdk", ["-o", "subformat=twoGbMaxExtentSparse"], "ext.vmdk"),
                                 ("vhdx", [], "vhdx"), ("vpc", [], "vhd"),
                                 ("vpc", ["-o", "subformat=fixed"], "fixed.vhd")]:
        made[suffix] = f"{base}.{suffix}"
        make(["qemu-img", "convert", "-q", "-f", "raw", "-O", fmt, *options, raw, made[suffix]])
    # EWF: one compressed file, and an uncompressed set of 1 MiB segments.
    make(["ewfacquire", "-u", "-q", "-c", "deflate:best", "-t", base, raw])
    made["E01"] = base + ".E01"
    os.mkdir(base + "-set")
    make(["ewfacquire", "-u", "-q", "-c", "none", "-S", "1MiB", "-t", os.path.join(base + "-set", name), raw])
    made["E01 set"] = os.path.join(base + "-set", name + ".E01")
    # Split raw sets, numbered and lettered.
    for kind, options, first in [("001", ["-d", "-a", "3", "--numeric-suffixes=1"], ".001"), ("aa", [], ".aa")]:
        folder = f"{base}-{kind}"
        os.mkdir(folder)
        make(["split", "-b", "4M", *options, raw, os.path.join(folder, name + ".")])
        made["split " + kind] = os.path.join(folder, name + first)
    return made


def identical_exports(name, raw, made):
    wanted = {opts: export(raw, *opts) for opts in [("--files",), ("--format", "csv")]}
    for opts, (status, out, err) in wanted.items():
        check(status == 0 and out, f"{name}: raw export {opts}: {status} {err}")
    for kind, path in made.items():
        for opts, (_, out, _) in wanted.items():
            status, got, err = export(path, *opts)
            check(status == 0 and got == out, f"{name} {kind} {' '.join(opts)}: status {status}, {err.strip()}")


def every_variant(raw, container):
    variants = [[], ["--files"], ["--all-dirs"], ["--no-path"], ["--files", "--no-dirs"], ["--files", "--no-path"]]
    for unit in ["B", "K", "M", "G", "auto"]:
        for v in variants:
            a, b = export(raw, "--unit", unit, *v), export(container, "--unit", unit, *v)
            check(a[0] == 0 and a[1:] == b[1:], f"{container} --unit {unit} {' '.join(v)}")


def refused(path, missing, what):
    status, out, err = export(path)
    lines = err.strip().splitlines()
    check(status == 1 and not out and len(lines) == 1 and os.path.basename(missing) in lines[0],
          f"{what}: status {status}, stderr {err!r}")


def missing_parts(made):
    set_first = made["E01 set"]
    gone = set_first[:-2] + "03"
    os.rename(gone, gone + ".away")
    refused(set_first, gone, "EWF set without its third segment")
    os.rename(gone + ".away", gone)
    extent = made["ext.vmdk"].replace(".ext.vmdk", ".ext-s001.vmdk")
    check(os.path.exists(extent), f"no extent file {extent}")
    os.rename(extent, extent + ".away")
    refused(made["ext.vmdk"], extent, "VMDK without its extent file")
    os.rename(extent + ".away", extent)
    second = made["split 001"][:-3] + "002"
    os.rename(second, second + ".away")
    refused(made["split 001"], second, "split raw set without its second segment")
    os.rename(second + ".away", second)


def damaged(tmp, raw):
    """A chunk whose checksum fails: its records are unread, the scan incomplete."""
    plain = os.path.join(tmp, "plain")
    make(["ewfacquire", "-u", "-q", "-c", "none", "-t", plain, raw])
    with open(plain + ".E01", "rb") as f:
        data = bytearray(f.read())
    at, found = 0, 0
    while found < 40:  # a file record well inside $MFT, past the system files
        at = data.index(b"FILE0", at + 1)
        found += 1
    data[at + 100] ^= 0xFF
    bad = os.path.join(tmp, "bad.E01")
    with open(bad, "wb") as f:
        f.write(data)
    digest = sha256(bad)
    status, out, err = export(bad, "--files")
    check(sha256(bad) == digest, f"{bad} changed by a scan")
    lines = err.strip().splitlines()
    check(status == 3 and out and len(lines) == 2 and "records could not be read" in lines[0] and
          "1 chunk failed its checksum" in lines[1], f"damaged EWF chunk: status {status}, stderr {err!r}")
    status, out, err = export(os.path.join(tmp, "cut.qcow2"))
    check(status == 1 and len(err.strip().splitlines()) == 1 and "QCOW" in err,
          f"cut QCOW: status {status}, stderr {err!r}")


def bare_mft(tmp, name, raw):
    """The volume's $MFT alone: the same csv and listing, every column, as the
    volume's (used sizes too: the runs are in the records), cluster size given."""
    mft = os.path.join(tmp, name + ".mft")
    with open(mft, "wb") as f:
        subprocess.run(["icat", raw, "0"], stdout=f, check=True)
    digest = sha256(mft)
    fsstat = run("fsstat", raw).stdout.decode()
    cluster = next(line.split()[-1] for line in fsstat.splitlines() if line.startswith("Cluster Size"))
    for opts in [("--format", "csv"), ("--files",)]:
        want, got = export(raw, *opts), export(mft, "--cluster-size", cluster, *opts)
        check(want[0] == 0 and got[:2] == want[:2], f"bare $MFT of {name} {' '.join(opts)}: {got[0]} {got[2]}")
    db = os.path.join(tmp, name + ".db")
    r = run(VOLARIX, "--export", db, "--format", "sqlite", "--cluster-size", cluster, mft)
    table = subprocess.run(["sqlite3", "-separator", "|", db, "SELECT key, value FROM volume"],
                           capture_output=True, text=True, check=False).stdout
    rows = dict(line.split("|", 1) for line in table.splitlines() if "|" in line)
    check(r.returncode == 0 and rows.get("volume", "").startswith("not read") and rows.get("cluster_size") == cluster,
          f"bare $MFT of {name}: the database's volume table says {rows}")
    # A copy cut short inside a record: what it holds is written, the rest said.
    with open(mft, "rb") as f:
        head = f.read(40 * 1024 + 300)
    with open(mft + ".cut", "wb") as f:
        f.write(head)
    status, out, err = export(mft + ".cut", "--cluster-size", cluster, "--format", "csv")
    check(status == 3 and out and "bytes of $MFT could not be reached" in err,
          f"bare $MFT of {name} cut short: status {status}, stderr {err!r}")
    check(sha256(mft) == digest, f"{mft} changed by a scan")


def unpacked(tmp, name):
    """The fixture volume as a raw image in tmp, unpacked once."""
    raw = os.path.join(tmp, name + ".img")
    if not os.path.exists(raw):
        with gzip.open(os.path.join(FIXTURES, name + ".img.gz")) as src, open(raw, "wb") as dst:
            shutil.copyfileobj(src, dst)
    return raw


def main():
    for tool in ["qemu-img", "ewfacquire", "split", "icat", "fsstat", "sqlite3"]:
        if not shutil.which(tool):
            print(f"skipped: {tool} is not installed (tools/deps.sh installs it)")
            return SKIP
    with tempfile.TemporaryDirectory(prefix="volarix-containers-") as tmp:
        all_made = []
        for name in ["basic", "disk_mbr"]:
            raw = unpacked(tmp, name)
            made = containers(tmp, name, raw)
            before = hashes(tmp)
            identical_exports(name, raw, made)
            if name == "basic":
                every_variant(raw, made["E01 set"])
                missing_parts(made)
                with open(made["qcow2"], "rb") as f:
                    cut = f.read(100000)
                with open(os.path.join(tmp, "cut.qcow2"), "wb") as f:
                    f.write(cut)
                damaged(tmp, raw)
            for path, digest in before.items():
                check(sha256(path) == digest, f"{path} changed by a scan")
            all_made.append(len(made))
        for name in ["basic", "mftfrag", "rec4k", "clus64k"]:
            bare_mft(tmp, name, unpacked(tmp, name))
        print(f"{sum(all_made)} containers compared with their raw images")
    return finish()


sys.exit(main())
