#!/usr/bin/env python3
"""Counts the MFT records of an NTFS image: in use, base, extension.

Reads $MFT through icat, so it sees what every reader of the volume sees.
Usage: mft_count.py IMG  (prints JSON)
"""

import json
import struct
import subprocess
import sys


def record_size(img):
    with open(img, "rb") as f:
        boot = f.read(512)
    bps = struct.unpack_from("<H", boot, 0x0B)[0]
    spc = boot[0x0D]
    c = struct.unpack_from("<b", boot, 0x40)[0]
    return bps * spc * c if c > 0 else 1 << -c


def count(img):
    size = record_size(img)
    out = {"record_size": size, "records": 0, "in_use": 0, "base": 0, "extension": 0}
    p = subprocess.Popen(["icat", img, "0"], stdout=subprocess.PIPE, bufsize=1 << 20)
    chunk = size * 4096
    while True:
        data = p.stdout.read(chunk)
        if not data:
            break
        for off in range(0, len(data) - size + 1, size):
            out["records"] += 1
            if data[off:off + 4] != b"FILE" or not data[off + 0x16] & 1:
                continue
            out["in_use"] += 1
            if any(data[off + 0x20:off + 0x26]):
                out["extension"] += 1
            else:
                out["base"] += 1
    p.wait()
    return out


if __name__ == "__main__":
    print(json.dumps(count(sys.argv[1])))
