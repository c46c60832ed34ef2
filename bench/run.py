#!/usr/bin/env python3
"""Runs Volarix and the peer tools side by side on the benchmark images and
checks the speed and memory goals. Called by bench/run.sh; see bench/README.md.
"""

import argparse
import datetime
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import containers  # noqa: E402
import make_image  # noqa: E402
import mft_count  # noqa: E402

IMAGES = [  # (label, files, sparse size in GiB)
    ("100k", 100_000, 4),
    ("1M", 1_000_000, 16),
]

# The speed and memory goals.
MIN_SPEEDUP_OVER_FLS_L = 25.0
MAX_RATIO_TO_ICAT = 2.0
MAX_BYTES_PER_RECORD = 350.0
MAX_WINDOW_SECONDS = 0.3
MAX_SORT_SECONDS = 0.5  # a header click on the rows of All Files
# Every view filled after a scan, and a filter put in force or cleared:
# seconds at the 1M volumes, and at 10M records; and the longest time the
# window may go without answering meanwhile.
MAX_VIEW_SECONDS = {"1M": 1.0, "10M": 5.0}
MAX_VIEW_BLOCKED_SECONDS = 0.2
MAX_GROWTH = 11.0
# The whole-volume export formats: time against the listing export's.
FORMATS = ["csv", "ncdu", "bodyfile", "sqlite"]
MAX_FORMAT_RATIO = {"csv": 2.0, "ncdu": 2.0, "bodyfile": 2.0, "sqlite": 5.0}
FORMAT_DB = os.path.join(tempfile.gettempdir(), "volarix-bench-format.db")

# Volumes written straight into the MFT by gen_volume, for the growth from 1M
# to 10M records: (label, files).
SCALE_IMAGES = [("1M", 1_000_000), ("10M", 10_000_000)]
GEN_VOLUME_VERSION = "gen_volume 1"
MAX_SCALE_GROWTH = 11.0
MAX_SCALE_BYTES_PER_RECORD = 150.0
MAX_RATIO_TO_ICAT_1M = 1.25
# --diff of two scans of a volume against one listing export of it.
MAX_DIFF_RATIO = 2.0
# Opening a saved scan (the sqlite export) to its first listing, against
# scanning the image it was made of to the same listing.
MAX_SAVED_SCAN_RATIO = 1.0


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def ensure_image(cache, label, files, gib):
    img = os.path.join(cache, f"ntfs-{label.lower()}.img")
    meta_path = img + ".json"
    meta = None
    if os.path.exists(img) and os.path.exists(meta_path):
        with open(meta_path) as f:
            meta = json.load(f)
        if meta.get("generator") != make_image.GENERATOR_VERSION or meta.get("requested_files") != files:
            meta = None
    if meta is None:
        log(f"building the {label} image in {img} (the 1M one takes about 10 minutes)")
        subprocess.run([sys.executable, os.path.join(HERE, "make_image.py"), str(files), img,
                        "--size", str(gib)], check=True)
        with open(meta_path) as f:
            meta = json.load(f)
    if "mft" not in meta:
        meta["mft"] = mft_count.count(img)
        with open(meta_path, "w") as f:
            json.dump(meta, f, indent=1)
    return img, meta


def warm(path):
    """Reads the image's data extents once so every tool starts on a warm page cache."""
    fd = os.open(path, os.O_RDONLY)
    try:
        end = os.fstat(fd).st_size
        off = 0
        while off < end:
            try:
                off = os.lseek(fd, off, os.SEEK_DATA)
            except OSError:
                break
            hole = os.lseek(fd, off, os.SEEK_HOLE)
            while off < hole:
                n = len(os.pread(fd, min(8 << 20, hole - off), off))
                if n == 0:
                    break
                off += n
    finally:
        os.close(fd)


def warm_mft(path):
    """Reads the $MFT once, untimed. During the minutes the mounted tools take,
    the kernel may reclaim page-cache pages nobody touched for a while; every
    timed run starts with the $MFT in the page cache again."""
    if shutil.which("icat"):
        subprocess.run(["icat", path, "0"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def run_timed(argv, env=None, stdout=subprocess.DEVNULL):
    """Wall time and peak RSS (bytes) of one process."""
    # Peak RSS comes from /usr/bin/time: Linux carries the parent's resident
    # size into a forked child's high-water mark, so a child of this (larger)
    # Python process would report at least the Python's own size.
    with tempfile.NamedTemporaryFile("r", suffix=".rss") as rss:
        t0 = time.monotonic()
        p = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss.name] + argv,
                           stdout=stdout, stderr=subprocess.PIPE, env=env)
        dt = time.monotonic() - t0
        if p.returncode != 0:
            raise RuntimeError(f"{' '.join(argv)} exited {p.returncode}: "
                               f"{p.stderr.decode(errors='replace')[-500:]}")
        return dt, int(rss.read().split()[-1]) * 1024


class Mounted:
    """A read-only ntfs-3g mount whose setup time is part of the measurement."""

    def __init__(self, img):
        self.img = img

    def __enter__(self):
        self.mnt = tempfile.mkdtemp(prefix="volarix-bench-")
        self.proc = subprocess.Popen(["ntfs-3g", "-o", "ro,no_detach", self.img, self.mnt],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while not os.path.ismount(self.mnt):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError(f"ntfs-3g could not mount {self.img}")
            time.sleep(0.002)
        return self.mnt

    def __exit__(self, *exc):
        for _ in range(100):
            if subprocess.run(["fusermount", "-u", self.mnt], stderr=subprocess.DEVNULL).returncode == 0:
                break
            time.sleep(0.1)
        self.proc.wait()
        os.rmdir(self.mnt)


def mounted_tool(argv_for):
    def measure(img):
        t0 = time.monotonic()
        with Mounted(img) as mnt:
            mount_s = time.monotonic() - t0
            dt, rss = run_timed(argv_for(mnt))
        return mount_s + dt, rss
    return measure


def plain_tool(argv_for, env=None):
    return lambda img: run_timed(argv_for(img), env=env)


def tools(volarix):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    have = shutil.which
    out = [("volarix --export /dev/null --files", "volarix",
            plain_tool(lambda i: [volarix, "--export", "/dev/null", "--files", i], env))]
    # The whole-volume formats; the database needs a regular file.
    for fmt in FORMATS:
        target = FORMAT_DB if fmt == "sqlite" else "/dev/null"
        out.append((f"volarix --format {fmt}", "volarix",
                    plain_tool(lambda i, f=fmt, t=target: [volarix, "--export", t, "--format", f, i], env)))
    peers = [
        ("icat IMG 0 > /dev/null", "icat", plain_tool(lambda i: ["icat", i, "0"])),
        ("fls -r -l -p", "fls", plain_tool(lambda i: ["fls", "-r", "-l", "-p", i])),
        ("fls -r -p", "fls", plain_tool(lambda i: ["fls", "-r", "-p", i])),
        ("fls -r -m C: (body file)", "fls", plain_tool(lambda i: ["fls", "-r", "-m", "C:", i])),
        ("ntfs-3g + du -s", "du", mounted_tool(lambda m: ["du", "-s", m])),
        ("ntfs-3g + gdu -n -p", "gdu", mounted_tool(lambda m: ["gdu", "-n", "-p", m])),
        ("ntfs-3g + ncdu -0 -o /dev/null", "ncdu", mounted_tool(lambda m: ["ncdu", "-0", "-o", "/dev/null", m])),
        ("ntfs-3g + gdu -n -p -o /dev/null", "gdu",
         mounted_tool(lambda m: ["gdu", "-n", "-p", "-o", "/dev/null", m])),
    ]
    skipped = []
    for name, exe, fn in peers:
        if have(exe) and (name.startswith(("icat", "fls")) or have("ntfs-3g")):
            out.append((name, exe, fn))
        else:
            skipped.append(name)
    return out, skipped


def window_bench(program, img, runs=3):
    """The window's offscreen timings: the median of each figure over a few
    runs, as one run is one sample.

    Contract: `volarix_bench_window IMG` prints `KEY=SECONDS` lines:
    `first_listing_seconds`, `all_files_seconds`, `header_sort_seconds`,
    `name_sort_seconds` and `header_sort_rows`, and for each view
    `VIEW_seconds` with `VIEW_blocked_seconds` (the longest time the event
    loop did not turn meanwhile).
    """
    if not program or not os.access(program, os.X_OK):
        return None
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    samples = {}
    for r in range(runs):
        res = subprocess.run([program, img], capture_output=True, text=True, env=env)
        if res.returncode != 0:
            log(f"  window run {r + 1}/{runs}: exit status {res.returncode}: {res.stderr.strip()}")
        for line in res.stdout.splitlines():
            k, _, v = line.partition("=")
            try:
                samples.setdefault(k.strip(), []).append(float(v))
            except ValueError:
                pass
    return {k: median(v) for k, v in samples.items()} or None


# The views the window's benchmark fills, in its order; the Discover lists
# follow as the menu offers them (`discover_NAME`).
VIEWS = [("first_listing", "first folder listing (end of scan to rows)"),
         ("all_files", "All Files"),
         ("file_types", "File Types pane (counted on a worker)"),
         ("treemap", "treemap pane (tree, layout and painting on a worker)"),
         ("overview", "volume overview bar"),
         ("filter_apply", "filter `!*.dll`, min size 1K put in force (grid, status, File Types, treemap)"),
         ("filter_clear", "filter cleared (the same views)")]


def view_rows(w):
    """(key, caption) of every view the benchmark timed, in its order."""
    rows = [(k, c) for k, c in VIEWS if f"{k}_seconds" in w]
    for k in w:
        if k.startswith("discover_") and k.endswith("_seconds") and not k.endswith("_blocked_seconds"):
            name = k[len("discover_"):-len("_seconds")]
            rows.append((k[:-len("_seconds")], f"Discover: {name}"))
    return rows


def view_goal(label):
    return MAX_VIEW_SECONDS.get(label, MAX_VIEW_SECONDS["1M"])


def render_views(label, w):
    """The table of the views: seconds to fill, the longest stall, the goals."""
    goal = view_goal(label)
    out = [f"Views of the window ({label}, median of the runs; goal: filled within {goal:g} s, "
           f"the window never held up more than {MAX_VIEW_BLOCKED_SECONDS:g} s)", "",
           "| view | filled s | longest stall s | status |", "| --- | ---: | ---: | --- |"]
    if not w:
        return "\n".join(out[:1] + ["", "not measured (no volarix_bench_window)"])
    for key, caption in view_rows(w):
        s, b = w[f"{key}_seconds"], w.get(f"{key}_blocked_seconds", float("nan"))
        late, stalled = s > goal, not b <= MAX_VIEW_BLOCKED_SECONDS
        status = "FAIL (late, stalls)" if late and stalled else "FAIL (late)" if late else \
            "FAIL (stalls)" if stalled else "PASS"
        out.append(f"| {caption} | {s:.3f} | {b:.3f} | {status} |")
    return "\n".join(out)


def export_lines(volarix, img):
    with tempfile.NamedTemporaryFile(suffix=".csv") as f:
        run_timed([volarix, "--export", f.name, "--files", img],
                  env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
        return sum(1 for _ in open(f.name, "rb"))


def saved_scan_ratio(volarix, img, label, runs):
    """Seconds to the first listing from the image and from its saved scan,
    timed in turns; the median of the ratios of each pair."""
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    with tempfile.TemporaryDirectory(prefix="volarix-bench-saved-") as tmp:
        db = os.path.join(tmp, "scan.sqlite")
        subprocess.run([volarix, "--export", db, "--format", "sqlite", img], check=True, env=env,
                       stderr=subprocess.DEVNULL)
        warm(db)
        pairs = []
        for r in range(runs):
            scan, _ = run_timed([volarix, "--export", "/dev/null", img], env=env)
            saved, _ = run_timed([volarix, "--export", "/dev/null", db], env=env)
            pairs.append((scan, saved))
            log(f"  {label} saved scan {r + 1}/{runs}: scan {scan:.3f} s, open saved {saved:.3f} s")
        size = os.path.getsize(db)
    ratios = [b / a for a, b in pairs]
    return {"image": img, "pairs": pairs, "ratio": median(ratios), "db_bytes": size}


def render_saved(rows):
    out = ["### Saved scan: open to first listing vs scan the image", "",
           "| volume | scan (median) | open saved scan (median) | ratio | goal | database |",
           "| --- | --- | --- | --- | --- | --- |"]
    for label, r in rows.items():
        ok = "PASS" if r["ratio"] <= MAX_SAVED_SCAN_RATIO else "FAIL"
        out.append(f"| {label} | {median([a for a, _ in r['pairs']]):.3f} s | "
                   f"{median([b for _, b in r['pairs']]):.3f} s | {r['ratio']:.2f}x | "
                   f"<= {MAX_SAVED_SCAN_RATIO:g}x {ok} | {r['db_bytes'] / 1e6:.0f} MB |")
    return "\n".join(out)


def ensure_generated(cache, gen_volume, label, files):
    img = os.path.join(cache, f"gen-{label.lower()}.img")
    meta = None
    if os.path.exists(img) and os.path.exists(img + ".json"):
        with open(img + ".json") as f:
            meta = json.load(f)
        if meta.get("generator") != GEN_VOLUME_VERSION or meta.get("requested_files") != files:
            meta = None
    if meta is None:
        log(f"generating the {label} volume in {img} (10M: a few minutes, about 11 GB written)")
        subprocess.run([gen_volume, str(files), img], check=True)
        with open(img + ".json") as f:
            meta = json.load(f)
    return img, meta


def scale_runs(a, all_tools):
    """The generated 1M and 10M volumes side by side, tools in turns."""
    results = {}
    for label, files in SCALE_IMAGES:
        img, meta = ensure_generated(a.cache, a.gen_volume, label, files)
        log(f"{label}: {meta['files']} files, {meta['records_in_use']} records in use")
        warm(img)
        # The Sleuth Kit's listing of 10M records takes far longer than the rest together.
        tools_here = [t for t in all_tools if not (t[0] == "fls -r -p" and files > 1_000_000)]
        runs = a.runs or 3
        samples, rss = timed_rounds(tools_here, img, label, runs)
        results[label] = {
            "image": img, "meta": meta,
            "tools": {n: {"seconds": samples[n], "median": median(samples[n]),
                          "peak_rss": max(rss[n])} for n in samples},
            "window": window_bench(a.bench_window, img),
        }
    results["pairs"] = export_pairs(results, all_tools, a.runs or 3)
    return results


def export_pairs(results, all_tools, runs):
    """The listing export of the 1M and the 10M volume in turns, pair after
    pair: the rounds above time the 1M volume minutes before the 10M one, and
    a shared machine's speed drifts in between. The ratio of each pair."""
    V = "volarix --export /dev/null --files"
    fn = next(f for name, _, f in all_tools if name == V)
    ratios = []
    for r in range(runs):
        dt = {}
        for label in ("1M", "10M"):
            img = results[label]["image"]
            warm_mft(img)
            dt[label], _ = fn(img)
        ratios.append(dt["10M"] / dt["1M"])
        log(f"  pair {r + 1}/{runs}: 1M {dt['1M']:.3f} s, 10M {dt['10M']:.3f} s, {ratios[-1]:.2f}x")
    return ratios


def render_scale(results, ratio_1m):
    V = "volarix --export /dev/null --files"
    out = ["### Generated volumes (gen_volume), 1M and 10M records", "",
           "| volume | records in use | tool | median s | runs (s) | peak RSS MiB | bytes / record |",
           "| --- | ---: | --- | ---: | --- | ---: | ---: |"]
    for label, res in results.items():
        if label == "pairs":
            continue
        n = res["meta"]["records_in_use"]
        for name, t in res["tools"].items():
            runs = " ".join(f"{x:.2f}" for x in t["seconds"])
            out.append(f"| {label} | {n:,} | {name} | {t['median']:.3f} | {runs} | "
                       f"{t['peak_rss'] / 2**20:.0f} | {t['peak_rss'] / n:.0f} |")
        w = res["window"] or {}
        for key, what in (("first_listing_seconds", "window: first listing"), ("all_files_seconds", "window: All Files")):
            if key in w:
                out.append(f"| {label} | {n:,} | {what} | {w[key]:.3f} | | | |")
    out.append("")
    for label, res in results.items():
        if label != "pairs" and res["window"]:
            out += [render_views(label, res["window"]), ""]
    one, ten = results["1M"], results["10M"]
    rounds = ten["tools"][V]["median"] / one["tools"][V]["median"]
    pairs = results.get("pairs") or []
    # The pairs measure the growth; the rounds' medians, minutes apart, are shown beside them.
    g = median(pairs) if pairs else rounds
    per = ten["tools"][V]["peak_rss"] / ten["meta"]["records_in_use"]
    paired = (f"median of {len(pairs)} pairs run in turns ({' '.join(f'{x:.1f}' for x in pairs)}), "
              f"{rounds:.1f}x from the rounds' medians" if pairs else "from the rounds' medians")
    checks = [("1. export 10M / 1M, memory", g <= MAX_SCALE_GROWTH and per <= MAX_SCALE_BYTES_PER_RECORD,
               f"{g:.1f}x (goal <= {MAX_SCALE_GROWTH:g}x; {paired}), {per:.0f} bytes per record at 10M "
               f"(goal <= {MAX_SCALE_BYTES_PER_RECORD:g})")]
    w1, w10 = one["window"] or {}, ten["window"] or {}
    if all(k in w for w in (w1, w10) for k in ("first_listing_seconds", "all_files_seconds")):
        gf = w10["first_listing_seconds"] / w1["first_listing_seconds"]
        ga = w10["all_files_seconds"] / w1["all_files_seconds"]
        checks.append(("2. window 10M / 1M", max(gf, ga) <= MAX_SCALE_GROWTH,
                       f"first listing {gf:.1f}x, All Files {ga:.1f}x (goal <= {MAX_SCALE_GROWTH:g}x each)"))
    else:
        checks.append(("2. window 10M / 1M", None, "no offscreen benchmark mode"))
    if ratio_1m is not None:
        checks.append(("3. export / icat, 1M ntfs-3g image", ratio_1m <= MAX_RATIO_TO_ICAT_1M,
                       f"{ratio_1m:.2f}x (goal <= {MAX_RATIO_TO_ICAT_1M:g}x)"))
    else:
        checks.append(("3. export / icat, 1M ntfs-3g image", None, "needs the 1M image and icat (run without --quick)"))
    checks.append(("4. same exports", None, "tools/compare-exports.sh OLD NEW on every fixture and image"))
    out.append("| goal | status | measured |")
    out.append("| --- | --- | --- |")
    for name, ok, text in checks:
        out.append(f"| {name} | {'PASS' if ok else 'NOT MEASURED' if ok is None else 'FAIL'} | {text} |")
    return "\n".join(out)


def timed_rounds(tools_to_run, img, label, runs):
    """Runs every tool once a round, the $MFT read again before each run:
    the seconds and the peak memory of each tool's runs."""
    samples = {name: [] for name, _, _ in tools_to_run}
    rss = {name: [] for name, _, _ in tools_to_run}
    for r in range(runs):
        for name, _, fn in tools_to_run:
            warm_mft(img)
            dt, peak = fn(img)
            samples[name].append(dt)
            rss[name].append(peak)
            log(f"  {label} run {r + 1}/{runs}: {name}: {dt:.3f} s, {peak / 2**20:.0f} MiB")
    return samples, rss


def median(xs):
    return statistics.median(xs) if xs else float("nan")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--volarix", required=True)
    ap.add_argument("--quick", action="store_true", help="only the 100k image")
    ap.add_argument("--runs", type=int, default=0, help="timed runs per tool (default 5 on 100k, 3 on 1M)")
    ap.add_argument("--only-volarix", action="store_true", help="skip the peers")
    ap.add_argument("--cache", default=os.environ.get("VOLARIX_BENCH_CACHE", "/var/tmp/volarix-bench"))
    ap.add_argument("--gen-volume", help="gen_volume binary: adds the generated 1M and 10M volumes")
    ap.add_argument("--bench-window", help="volarix_bench_window binary: adds the window's timings")
    ap.add_argument("--scale-only", action="store_true", help="only the generated volumes (and the 1M ratio)")
    ap.add_argument("--container-read", help="volarix_container_read binary: adds the containers' rows")
    ap.add_argument("--containers-only", metavar="IMG", nargs="?", const="1M",
                    help="only the containers' rows, on the 1M image or the image IMG")
    ap.add_argument("--diff-only", metavar="IMG", help="only the --diff ratio, on the image IMG or the generated "
                    "volume 1M or 10M (needs --gen-volume)")
    ap.add_argument("--window-only", metavar="IMG",
                    help="only the window's views, on the image IMG (needs --bench-window; the 5 s goal where "
                         "IMG's name says 10m)")
    ap.add_argument("--saved-scan-only", metavar="LABEL", nargs="?", const="1M",
                    help="only the saved scan's ratio, on the generated LABEL volume (1M or 10M; needs "
                         "--gen-volume) or else the 1M image")
    a = ap.parse_args()
    os.makedirs(a.cache, exist_ok=True)
    if a.saved_scan_only:
        label = a.saved_scan_only
        if a.gen_volume:
            img, _ = ensure_generated(a.cache, a.gen_volume, label, dict(SCALE_IMAGES)[label])
        else:
            img, _ = ensure_image(a.cache, "1M", *next((f, g) for l, f, g in IMAGES if l == "1M"))
        warm(img)
        print(render_saved({label: saved_scan_ratio(a.volarix, img, label, a.runs or 3)}))
        return
    if a.containers_only:
        img = (ensure_image(a.cache, "1M", *next((f, g) for l, f, g in IMAGES if l == "1M"))[0]
               if a.containers_only == "1M" else a.containers_only)
        warm(img)
        print(containers.render(containers.run(a, img, run_timed, warm_mft, log)))
        return

    if a.window_only:
        warm(a.window_only)
        label = "10M" if "10m" in os.path.basename(a.window_only).lower() else "1M"
        print(render_views(label, window_bench(a.bench_window, a.window_only, a.runs or 3)))
        return
    if a.diff_only:
        img, label = a.diff_only, os.path.basename(a.diff_only)
        if a.diff_only in dict(SCALE_IMAGES) and a.gen_volume:
            img, _ = ensure_generated(a.cache, a.gen_volume, a.diff_only, dict(SCALE_IMAGES)[a.diff_only])
            label = "generated " + a.diff_only
        warm(img)
        print(render_diff(label, diff_pairs(a.volarix, img, a.runs or 3)))
        return

    images = IMAGES[:1] if a.quick else IMAGES
    all_tools, skipped = tools(a.volarix)
    if a.only_volarix:
        all_tools = [t for t in all_tools if t[1] == "volarix"]
    if a.scale_only:
        images = [i for i in IMAGES if i[0] == "1M"]
        all_tools = [t for t in all_tools if t[0].startswith(("volarix", "icat", "fls -r -p"))]
    results = {}
    for label, files, gib in images:
        img, meta = ensure_image(a.cache, label, files, gib)
        mft = meta["mft"]
        log(f"{label}: {meta['files']} files, {meta['directories']} directories, "
            f"{mft['in_use']} records in use ({mft['in_use'] / meta['files']:.2f} per file)")
        warm(img)
        lines = export_lines(a.volarix, img)
        runs = a.runs or (5 if files <= 100_000 else 3)
        for name, _, fn in all_tools:  # untimed round, so nothing pays for first touch
            fn(img)
        samples, rss = timed_rounds(all_tools, img, label, runs)
        results[label] = {
            "image": img, "meta": meta, "export_lines": lines,
            "tools": {n: {"seconds": samples[n], "median": median(samples[n]),
                          "peak_rss": max(rss[n])} for n in samples},
            "window": window_bench(a.bench_window, img),
        }

    if os.path.exists(FORMAT_DB):
        os.remove(FORMAT_DB)
    report = render(results, skipped)
    if a.gen_volume and not a.quick:
        V = "volarix --export /dev/null --files"
        one = results.get("1M", {}).get("tools", {})
        ratio = (one[V]["median"] / one["icat IMG 0 > /dev/null"]["median"]
                 if V in one and "icat IMG 0 > /dev/null" in one else None)
        scale = scale_runs(a, [t for t in all_tools if t[0].startswith(("volarix", "icat", "fls -r -p"))])
        results["scale"] = scale
        report += "\n\n" + render_scale(scale, ratio)
        for label in ("1M", "10M"):
            scale[f"diff {label}"] = diff_pairs(a.volarix, scale[label]["image"], a.runs or 3)
            report += "\n" + render_diff(label, scale[f"diff {label}"])
    # The largest volume timed: the saved scan's ratio.
    saved = {}
    for label in ("1M", "100k"):
        if label in results:
            saved[label] = saved_scan_ratio(a.volarix, results[label]["image"], label, a.runs or 3)
            break
    if a.gen_volume and not a.quick:
        for label in ("1M", "10M"):
            saved["generated " + label] = saved_scan_ratio(a.volarix, results["scale"][label]["image"],
                                                           "generated " + label, a.runs or 3)
    if saved:
        results["saved_scan"] = saved
        report += "\n\n" + render_saved(saved)
    if a.container_read and "1M" in results:
        results["containers"] = containers.run(a, results["1M"]["image"], run_timed, warm_mft, log)
        report += "\n\n" + containers.render(results["containers"])
    print(report)
    stamp = datetime.date.today().isoformat()
    # A Volarix-only run must not overwrite the last side-by-side figures.
    base = "last-volarix" if a.only_volarix else "last-results"
    with open(os.path.join(a.cache, base + ".json"), "w") as f:
        json.dump({"date": stamp, "results": results, "skipped": skipped}, f, indent=1)
    with open(os.path.join(a.cache, base + ".md"), "w") as f:
        f.write(report + "\n")


def diff_pairs(volarix, img, runs):
    """--diff of the volume with itself (two whole scans and the comparison)
    and one listing export with files, in turns: the ratio of each pair, and
    the peak memory of both against the export's."""
    diff = [volarix, "--diff", img, "--export", "/dev/null", "--format", "csv", "--files", img]
    export = [volarix, "--export", "/dev/null", "--files", img]
    ratios, rss = [], {"diff": 0, "export": 0}
    for r in range(runs):
        warm_mft(img)
        t_export, rss_export = run_timed(export)
        warm_mft(img)
        t_diff, rss_diff = run_timed(diff)
        ratios.append(t_diff / t_export)
        rss["diff"], rss["export"] = max(rss["diff"], rss_diff), max(rss["export"], rss_export)
        log(f"  diff pair {r + 1}/{runs}: export {t_export:.3f} s, diff {t_diff:.3f} s, {ratios[-1]:.2f}x")
    return {"ratios": ratios, "peak_rss": rss}


def render_diff(label, d):
    ratio = median(d["ratios"])
    mem = d["peak_rss"]["diff"] / d["peak_rss"]["export"]
    ok = "PASS" if ratio <= MAX_DIFF_RATIO else "FAIL"
    return (f"Diff ({label}): --diff of two scans / one listing export: {ratio:.2f}x "
            f"(goal <= {MAX_DIFF_RATIO:g}x) {ok}; peak memory {d['peak_rss']['diff'] / 2**20:.0f} MiB, "
            f"{mem:.2f}x the export's (two scans held at once)")


def render(results, skipped):
    V = "volarix --export /dev/null --files"
    out = []
    for label, res in results.items():
        meta, mft = res["meta"], res["meta"]["mft"]
        tv = res["tools"][V]["median"]
        out.append(f"### {label} image: {meta['files']:,} files, {meta['directories']:,} directories, "
                   f"{mft['in_use']:,} records in use ({mft['extension']:,} extension), "
                   f"{meta['hard_links']:,} extra hard links, {meta['named_streams']:,} named streams, "
                   f"{meta['deleted']:,} deleted; export: {res['export_lines']:,} lines")
        out.append("")
        out.append("| tool | median s | runs (s) | peak RSS MiB | time / Volarix |")
        out.append("| --- | ---: | --- | ---: | ---: |")
        for name, t in res["tools"].items():
            runs = " ".join(f"{x:.2f}" for x in t["seconds"])
            out.append(f"| {name} | {t['median']:.3f} | {runs} | {t['peak_rss'] / 2**20:.0f} | "
                       f"{t['median'] / tv:.2f}x |")
        w = res["window"] or {}
        for key, what in (("first_listing_seconds", "window: end of scan to first listing"),
                          ("all_files_seconds", "window: All Files"),
                          ("header_sort_seconds", "window: header sort by size (All Files)"),
                          ("name_sort_seconds", "window: header sort by name (All Files)")):
            out.append(f"| {what} | {w[key]:.3f} | | | |" if key in w else
                       f"| {what} | not measured (no offscreen benchmark mode yet) | | | |")
        out.append("")
        if w:
            out.append(render_views(label, w))
            out.append("")
    if skipped:
        out.append("Skipped (tool not available): " + ", ".join(skipped))
        out.append("")

    big = results.get("1M") or results.get("100k")
    label = "1M" if "1M" in results else "100k"
    t = big["tools"]
    tv = t[V]["median"]
    checks = []
    fl = t.get("fls -r -l -p")
    ic = t.get("icat IMG 0 > /dev/null")
    if fl and ic:
        speedup = fl["median"] / tv
        ratio = tv / ic["median"]
        ok = speedup >= MIN_SPEEDUP_OVER_FLS_L and ratio <= MAX_RATIO_TO_ICAT
        checks.append((f"1. export speed ({label})", ok,
                       f"{speedup:.1f}x faster than fls -r -l -p (goal >= {MIN_SPEEDUP_OVER_FLS_L:g}x), "
                       f"{ratio:.2f}x the time of icat (goal <= {MAX_RATIO_TO_ICAT:g}x)"))
    else:
        checks.append((f"1. export speed ({label})", None, "peers missing"))
    per = t[V]["peak_rss"] / big["meta"]["mft"]["in_use"]
    checks.append((f"2. export peak memory ({label})", per <= MAX_BYTES_PER_RECORD,
                   f"{per:.0f} bytes per record in use (goal <= {MAX_BYTES_PER_RECORD:g})"))
    w = big["window"]
    if w and "first_listing_seconds" in w and "all_files_seconds" in w:
        worst = max(w["first_listing_seconds"], w["all_files_seconds"])
        checks.append((f"3. window ({label})", worst < MAX_WINDOW_SECONDS,
                       f"first listing {w['first_listing_seconds']:.3f} s, All Files "
                       f"{w['all_files_seconds']:.3f} s (goal < {MAX_WINDOW_SECONDS:g} s each)"))
    else:
        checks.append((f"3. window ({label})", None, "no offscreen benchmark mode yet"))
    if w and "header_sort_seconds" in w:
        sorts = max(w["header_sort_seconds"], w.get("name_sort_seconds", 0.0))
        checks.append((f"6. header sort ({label})", sorts < MAX_SORT_SECONDS,
                       f"{int(w.get('header_sort_rows', 0)):,} rows by size in {w['header_sort_seconds']:.3f} s, "
                       f"by name in {w.get('name_sort_seconds', float('nan')):.3f} s "
                       f"(goal < {MAX_SORT_SECONDS:g} s each)"))
    if "1M" in results and "100k" in results:
        g = results["1M"]["tools"][V]["median"] / results["100k"]["tools"][V]["median"]
        checks.append(("4. linear growth", g <= MAX_GROWTH,
                       f"1M run costs {g:.1f}x the 100k run (goal <= {MAX_GROWTH:g}x)"))
    else:
        checks.append(("4. linear growth", None, "needs both images (run without --quick)"))
    for fmt in FORMATS:
        f = t.get(f"volarix --format {fmt}")
        if not f:
            continue
        ratio, per = f["median"] / tv, f["peak_rss"] / big["meta"]["mft"]["in_use"]
        goal = MAX_FORMAT_RATIO[fmt]
        checks.append((f"5. --format {fmt} ({label})", ratio <= goal and per <= MAX_BYTES_PER_RECORD,
                       f"{ratio:.2f}x the listing export's time (goal <= {goal:g}x), "
                       f"{per:.0f} bytes per record in use"))
    out.append("| goal | status | measured |")
    out.append("| --- | --- | --- |")
    for name, ok, text in checks:
        out.append(f"| {name} | {'PASS' if ok else 'NOT MEASURED' if ok is None else 'FAIL'} | {text} |")
    return "\n".join(out)


if __name__ == "__main__":
    main()
