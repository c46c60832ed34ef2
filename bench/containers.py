"""The containers' rows of the benchmark (run.py --containers): the export
read through an EWF (uncompressed and compressed), QCOW2 and VHDX copy of
the 1M image against the raw image's export plus what the container's own
library takes to read the $MFT's extents in order (volarix_container_read),
and the bare $MFT of the image against the raw image's export.
"""

import os
import shutil
import statistics
import struct
import subprocess

from read_model import mft_extents

# Goals: a container export at most 1.1 times (raw export + the library's
# read of the $MFT); the bare $MFT at most the raw export's time.
MAX_CONTAINER_RATIO = 1.1
MAX_BARE_MFT_RATIO = 1.0


def made(img, log):
    """The containers of img beside it (made once, kept with the image): name -> path.
    "EWF" stores every chunk that is not all one byte as it is (the sparse
    image's holes would otherwise be written out in full); "EWF deflate" compresses all."""
    base = os.path.splitext(img)[0]
    out = {}
    for name, path, argv in [
        ("QCOW2", base + ".qcow2", ["qemu-img", "convert", "-q", "-f", "raw", "-O", "qcow2", img, base + ".qcow2"]),
        ("VHDX", base + ".vhdx", ["qemu-img", "convert", "-q", "-f", "raw", "-O", "vhdx", img, base + ".vhdx"]),
        ("EWF", base + "-plain.E01",
         ["ewfacquire", "-u", "-q", "-c", "empty-block", "-S", "1TiB", "-t", base + "-plain", img]),
        ("EWF deflate", base + "-deflate.E01",
         ["ewfacquire", "-u", "-q", "-c", "deflate:fast", "-S", "1TiB", "-t", base + "-deflate", img]),
    ]:
        if not shutil.which(argv[0]):
            log(f"containers: {argv[0]} is not installed, {name} skipped")
            continue
        if not os.path.exists(path):
            log(f"containers: making {path}")
            subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
        out[name] = path
    return out


def bare_mft(img, log):
    path = os.path.splitext(img)[0] + ".mft"
    if not os.path.exists(path):
        log(f"containers: writing {path}")
        with open(path + ".part", "wb") as f:
            subprocess.run(["icat", img, "0"], stdout=f, check=True)
        os.rename(path + ".part", path)
    with open(img, "rb") as f:
        boot = f.read(512)
    cluster = struct.unpack_from("<H", boot, 0x0B)[0] * boot[0x0D]
    return path, cluster


def read_through(path, drop=False):
    """Reads the file in 8 MiB reads; with drop, out of the page cache first.
    A file just written through a pipe (icat's output) is held in small
    pages, which a reader copies several times slower than the image's
    $MFT: dropped and read back in large reads, it is held as the image is."""
    fd = os.open(path, os.O_RDONLY)
    try:
        if drop:
            os.fsync(fd)
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        while os.read(fd, 8 << 20):
            pass
    finally:
        os.close(fd)


def run(a, img, timed, warm_mft, log):
    """Rounds of: the raw export, then per container its library's read and
    its export; then the bare $MFT's export. Medians, and per container the
    ratio of its export to (raw export + library read)."""
    V = [a.volarix, "--export", "/dev/null", "--files"]
    extents = [f"{off}:{length}" for off, length in mft_extents(img)]
    containers = made(img, log)
    mft, cluster = bare_mft(img, log)
    read_through(mft, drop=True)
    rows = {"raw": lambda: timed(V + [img])[0],
            "bare $MFT": lambda: timed(V + ["--cluster-size", str(cluster), mft])[0]}
    for name, path in containers.items():
        rows[name] = lambda p=path: timed(V + [p])[0]
        rows[name + " library read"] = lambda p=path: timed([a.container_read, p] + extents)[0]
    samples = {name: [] for name in rows}
    for r in range(a.runs or 3):
        for name, fn in rows.items():
            warm_mft(img)
            if name == "bare $MFT":
                read_through(mft)
            samples[name].append(fn())
            log(f"  containers run {r + 1}: {name}: {samples[name][-1]:.3f} s")
    med = {name: statistics.median(s) for name, s in samples.items()}
    result = {"seconds": samples, "median": med, "ratios": {}}
    for name in containers:
        result["ratios"][name] = med[name] / (med["raw"] + med[name + " library read"])
    result["ratios"]["bare $MFT"] = med["bare $MFT"] / med["raw"]
    return result


def render(result):
    med, s = result["median"], result["seconds"]
    out = ["### Containers: the export through each, against the raw image's plus the library's own read of "
           "the $MFT", "",
           "| what | median s | runs (s) |", "| --- | ---: | --- |"]
    for name, xs in s.items():
        out.append(f"| {name} | {med[name]:.3f} | {' '.join(f'{x:.2f}' for x in xs)} |")
    out += ["", "| goal | status | measured |", "| --- | --- | --- |"]
    for name, ratio in result["ratios"].items():
        goal = MAX_BARE_MFT_RATIO if name == "bare $MFT" else MAX_CONTAINER_RATIO
        what = "export / raw export" if name == "bare $MFT" else "export / (raw export + library read)"
        out.append(f"| {name} | {'PASS' if ratio <= goal else 'FAIL'} | {ratio:.2f}x {what} (goal <= {goal}x) |")
    return "\n".join(out)
