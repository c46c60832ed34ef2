#!/usr/bin/env python3
"""Rebuilds the seed corpora and the record template from the fixture images.

    fuzz/make_corpus.py            # reads tests/fixtures/*.img.gz, writes fuzz/corpus and fuzz/template

Seeds are the heads of the fixture volumes (where boot sector, $MFT's bitmap
and $MFT lie), partitioned disks compacted so their volumes start early, and
single records of the basic and clus512 volumes for the record target
(update sequence applied).
"""
import gzip
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, '..', 'tests', 'fixtures')
KiB = 1024


def image(name):
    with gzip.open(os.path.join(FIXTURES, name + '.img.gz'), 'rb') as f:
        return bytearray(f.read())


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        f.write(bytes(data))


def geometry(vol):
    bps = struct.unpack_from('<H', vol, 11)[0]
    spc = vol[13]
    cluster = bps * (spc if spc <= 0x80 else 1 << (256 - spc))
    mft = struct.unpack_from('<Q', vol, 0x30)[0]
    cpr = struct.unpack_from('<b', vol, 0x40)[0]
    rs = 1 << -cpr if cpr < 0 else cpr * cluster
    return cluster, mft * cluster, rs


def attributes(rec):
    off = struct.unpack_from('<H', rec, 0x14)[0]
    while off + 8 <= len(rec):
        t, ln = struct.unpack_from('<II', rec, off)
        if t == 0xFFFFFFFF or ln < 0x18:
            return
        yield off, t, ln
        off += ln


def compact_disk(disk, volumes, head):
    """The partition table sectors, then each volume's head at a low LBA."""
    out = bytearray(disk[:34 * 512])
    lba = 64
    for patch_at, first_lba, gpt in volumes:
        vol = disk[first_lba * 512:first_lba * 512 + head]
        if gpt:
            count = struct.unpack_from('<Q', out, patch_at + 40)[0] - struct.unpack_from('<Q', out, patch_at + 32)[0]
            struct.pack_into('<QQ', out, patch_at + 32, lba, lba + count)
        else:
            struct.pack_into('<I', out, patch_at + 8, lba)
        out[len(out):lba * 512] = bytes(lba * 512 - len(out))
        out[lba * 512:lba * 512 + len(vol)] = vol
        lba += (head + 511) // 512
    return out


def main():
    corpus = os.path.join(HERE, 'corpus')
    basic, clus512, clus64k, rec4k, mftfrag = (image(n) for n in ('basic', 'clus512', 'clus64k', 'rec4k', 'mftfrag'))

    # mftfrag's attribute list lies at cluster 1917; a copy in the free cluster 1
    # keeps it inside a short head.
    _, mft_at, _ = geometry(mftfrag)
    rec0 = mftfrag[mft_at:mft_at + 1024]
    for off, t, ln in attributes(rec0):
        if t == 0x20:
            mp = off + struct.unpack_from('<H', rec0, off + 0x20)[0]
            assert mftfrag[mft_at + mp:mft_at + mp + 4] == b'\x21\x01\x7d\x07'
            mftfrag[4096:8192] = mftfrag[1917 * 4096:1918 * 4096]
            mftfrag[mft_at + mp:mft_at + mp + 4] = b'\x21\x01\x01\x00'

    mbr, gpt = image('disk_mbr'), image('disk_gpt')
    fat32, rnd = image('notntfs_fat32'), image('random')

    bootstrap = {
        'basic_head': basic[:24 * KiB],
        'clus512_head': clus512[:24 * KiB],
        'clus64k_head': clus64k[:132 * KiB],
        'rec4k_head': rec4k[:24 * KiB],
        'mftfrag_head': mftfrag[:48 * KiB],
        'disk_mbr_compact': compact_disk(mbr, [(0x1BE + 16, 2048, False)], 24 * KiB),
        'disk_gpt_compact': compact_disk(gpt, [(1024, 2048, True), (1024 + 128, 20480, True)], 24 * KiB),
        'fat32_head': fat32[:4 * KiB],
        'random_head': rnd[:4 * KiB],
    }
    scan = {
        'clus512_mft': clus512[:96 * KiB],
        'clus64k_mft': clus64k[:200 * KiB],
        'rec4k_mft': rec4k[:304 * KiB],
        'mftfrag_head': mftfrag[:64 * KiB],
        'basic_head': basic[:400 * KiB],
        'disk_gpt_compact': compact_disk(gpt, [(1024, 2048, True), (1024 + 128, 20480, True)], 96 * KiB),
    }
    for name, data in bootstrap.items():
        write(os.path.join(corpus, 'bootstrap', name), data)
    for name, data in scan.items():
        write(os.path.join(corpus, 'scan', name), data)

    # Records: every in-use record of clus512, and those of basic that show a
    # new mix of attributes (lists, many runs, streams, names of every kind).
    seen = set()
    for vol_name, vol in (('clus512', clus512), ('basic', basic)):
        _, mft_at, rs = geometry(vol)
        count = 0
        for n in range(4096):
            rec = vol[mft_at + n * rs:mft_at + (n + 1) * rs]
            if len(rec) < rs or rec[:4] != b'FILE' or not (struct.unpack_from('<H', rec, 0x16)[0] & 1):
                continue
            shape = tuple((t, rec[off + 8], rec[off + 9] > 0) for off, t, ln in attributes(rec))
            special = 1684 <= n <= 1699 or n < 16
            if vol_name == 'basic' and shape in seen and not special:
                continue
            seen.add(shape)
            # Stored with the update sequence applied: the target puts it back.
            rec = bytearray(rec)
            usa, usa_count = struct.unpack_from('<HH', rec, 4)
            for i in range(1, usa_count):
                rec[i * 512 - 2:i * 512] = rec[usa + 2 * i:usa + 2 * i + 2]
            write(os.path.join(corpus, 'record', '%s_%d' % (vol_name, n)), rec)
            count += 1

    # The record target's template: the whole $MFT of clus512 and what precedes it.
    write(os.path.join(HERE, 'template', 'record_volume.img'), clus512[:128 * KiB])


if __name__ == '__main__':
    main()
