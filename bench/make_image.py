#!/usr/bin/env python3
"""Builds a benchmark NTFS image: mkntfs on a sparse file, then one process
fills it through an ntfs-3g mount.

The tree depends only on the seed and the file count, so two builds hold the
same names, sizes, links and streams (mkntfs still stamps its own serial and
times). Usage: make_image.py FILES OUT.img [--size GIB] [--seed N]
Writes OUT.img and OUT.img.json (what went in), via a temporary name so an
interrupted build never looks finished.
"""

import argparse
import json
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

# Bump when the tree changes, so cached images get rebuilt.
GENERATOR_VERSION = 3

WORDS = ("data report backup photo music video project build cache config "
         "archive user system logs temp docs src include assets images shared "
         "public private work home drivers fonts media library packages tools "
         "release debug setup update win office mail notes scans invoices "
         "budget plans draft final old new misc test sample export import").split()
EXTS = (".txt .log .dat .ini .xml .json .dll .exe .jpg .png .pdf .docx .xlsx "
        ".cfg .bin .html .css .js .mp3 .zip .tmp .bak .cab .msi .sys .h .cpp").split()
# A few names outside ASCII, as real volumes carry them.
ODD = ("résumé", "Übersicht", "日本語", "данные", "ελληνικά", "naïve", "café")


def pareto(rng, alpha, lo):
    return lo / (1.0 - rng.random()) ** (1.0 / alpha)


def file_size(rng):
    """Heavy tail: most files fit in their record, some take KiB, few MiB."""
    u = rng.random()
    if u < 0.05:
        return 0
    if u < 0.72:
        return rng.randint(1, 600)
    if u < 0.9998:
        return int(math.exp(rng.uniform(math.log(1024), math.log(32 * 1024))))
    return int(math.exp(rng.uniform(math.log(1 << 20), math.log(16 << 20))))


class Plan:
    """The whole tree, decided before anything is written."""

    def __init__(self, files, seed):
        rng = random.Random(seed)
        self.rng = rng
        ndirs = max(8, files // 13)
        # Preferential attachment gives the heavy-tailed fan-out of real trees;
        # `slots` lists each directory once plus once per child it has.
        self.dirs = [""]  # relative paths; "" is the root
        slots = [0]
        depth = [0]
        for i in range(1, ndirs):
            parent = slots[rng.randrange(len(slots))]
            if depth[parent] >= 14:
                parent = 0
            word = rng.choice(WORDS)
            if rng.random() < 0.01:
                word = rng.choice(ODD)
            name = f"{word}_{i}" if rng.random() < 0.7 else f"{word.capitalize()} {i}"
            path = f"{self.dirs[parent]}/{name}" if parent else name
            self.dirs.append(path)
            depth.append(depth[parent] + 1)
            slots.append(i)
            slots.append(parent)
        # File counts per directory: Pareto weights, capped so no single
        # directory swallows the volume.
        weights = [min(pareto(rng, 1.1, 1.0), 2000.0) for _ in self.dirs]
        deleted = files // 50
        total = files + deleted
        owner = rng.choices(range(len(self.dirs)), weights=weights, k=total)
        owner.sort()  # write directory by directory, as copy tools do
        self.files = []  # (dir index, name, size)
        for j, d in enumerate(owner):
            word = rng.choice(WORDS)
            if rng.random() < 0.005:
                word = rng.choice(ODD)
            self.files.append((d, f"{word}{j:x}{rng.choice(EXTS)}", file_size(rng)))
        picks = rng.sample(range(total), deleted + total // 40 + total // 1000)
        self.deleted = set(picks[:deleted])
        rest = picks[deleted:]
        # Component-store style: long names linked from several folders; these
        # overflow the base record and give the extension records.
        self.linked = rest[: total // 40]
        self.streamed = rest[total // 40:]
        self.link_dirs = {j: [rng.randrange(len(self.dirs)) for _ in range(rng.randint(1, 4))]
                          for j in self.linked if j not in self.deleted}


def fill(plan, mnt, log):
    rng = plan.rng
    buf = bytes(range(256)) * (64 * 1024)  # 16 MiB, the largest file
    view = memoryview(buf)
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL
    t0 = time.monotonic()
    for path in plan.dirs[1:]:
        os.mkdir(os.path.join(mnt, path))
    log(f"  {len(plan.dirs)} directories in {time.monotonic() - t0:.0f} s")
    stats = {"files": 0, "deleted": 0, "bytes": 0, "hard_links": 0,
             "named_streams": 0, "directories": len(plan.dirs)}
    paths = []
    last = time.monotonic()
    for j, (d, name, size) in enumerate(plan.files):
        p = os.path.join(mnt, plan.dirs[d], name)
        fd = os.open(p, flags, 0o644)
        off = 0
        while off < size:
            off += os.write(fd, view[off:size])
        os.close(fd)
        paths.append(p)
        stats["bytes"] += size
        if time.monotonic() - last > 30:
            last = time.monotonic()
            log(f"  {j + 1}/{len(plan.files)} files, {(j + 1) / (last - t0):.0f}/s")
    for j, dirs in plan.link_dirs.items():
        d, name, _ = plan.files[j]
        stem = name.rsplit(".", 1)[0]
        for k, target in enumerate(dirs):
            # Long names, as in a component store, so a few links fill a record.
            link = f"amd64_{stem}_31bf3856ad364e35_10.0.{19041 + k}.{j % 9973}_none_" + "%016x" % rng.getrandbits(64)
            os.link(paths[j], os.path.join(mnt, plan.dirs[target], link))
            stats["hard_links"] += 1
    for j in plan.streamed:
        if j in plan.deleted:
            continue
        os.setxattr(paths[j], "user.Zone.Identifier", b"[ZoneTransfer]\r\nZoneId=3\r\n")
        stats["named_streams"] += 1
        if j % 3 == 0:
            os.setxattr(paths[j], "user.favicon", b"\0" * 2048)
            stats["named_streams"] += 1
    # Deleting last leaves the freed records unused, as on a volume in use.
    for j in sorted(plan.deleted):
        os.unlink(paths[j])
        stats["deleted"] += 1
        stats["bytes"] -= plan.files[j][2]
    stats["files"] = len(plan.files) - stats["deleted"]
    stats["fill_seconds"] = round(time.monotonic() - t0, 1)
    return stats


class Mount:
    """ntfs-3g in the foreground, so leaving waits until it has written back."""

    def __init__(self, image, mnt, opts):
        self.image, self.mnt, self.opts = image, mnt, opts

    def __enter__(self):
        self.proc = subprocess.Popen(["ntfs-3g", "-o", "no_detach," + self.opts, self.image, self.mnt],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(500):
            if os.path.ismount(self.mnt):
                return self
            if self.proc.poll() is not None:
                break
            time.sleep(0.01)
        self.proc.kill()
        raise RuntimeError(f"ntfs-3g could not mount {self.image}")

    def __exit__(self, *exc):
        for _ in range(100):
            if subprocess.run(["fusermount", "-u", self.mnt]).returncode == 0:
                break
            time.sleep(0.1)
        self.proc.wait()
        os.rmdir(self.mnt)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("files", type=int)
    ap.add_argument("out")
    ap.add_argument("--size", type=float, default=16, help="image size in GiB (sparse)")
    ap.add_argument("--seed", type=int, default=20261215)
    a = ap.parse_args()

    def log(msg):
        print(msg, file=sys.stderr, flush=True)

    for tool in ("mkntfs", "ntfs-3g", "fusermount"):
        if not shutil.which(tool):
            sys.exit(f"make_image: {tool} is missing (apt-get install ntfs-3g fuse)")
    tmp = a.out + ".part"
    if os.path.exists(tmp):
        os.unlink(tmp)
    with open(tmp, "wb") as f:
        f.truncate(int(a.size * (1 << 30)))
    subprocess.run(["mkntfs", "-F", "-Q", "-q", "-L", "VolarixBench", tmp], check=True,
                   stderr=subprocess.DEVNULL)
    t = time.monotonic()
    plan = Plan(a.files, a.seed)
    log(f"  planned {len(plan.files)} files in {time.monotonic() - t:.0f} s")
    mnt = tempfile.mkdtemp(prefix="volarix-mk-")
    with Mount(tmp, mnt, "big_writes,noatime,streams_interface=xattr"):
        stats = fill(plan, mnt, log)
    stats.update(generator=GENERATOR_VERSION, seed=a.seed, requested_files=a.files,
                 image_gib=a.size)
    with open(a.out + ".json", "w") as f:
        json.dump(stats, f, indent=1)
    os.replace(tmp, a.out)
    log(f"  done: {stats}")


if __name__ == "__main__":
    main()
