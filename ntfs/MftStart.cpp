/*
 * Takes a reader from a volume's geometry to the runs and bitmap of $MFT, and decodes a few system
 * records. ReadFirstMftRecord supplies record 0; CollectMftPieces extracts its pieces, and
 * ReadMftAttributeList with MftExtensionRecords tells which other records hold more. Their pieces
 * can be appended to the same vector, and should be before ReadMftBitmap joins the runs. The two
 * functions for a bare $MFT work on a file that starts with record 0 instead of a boot sector.
 * Input comes through the caller's read callback, and no state is kept between calls.
 */
#include "MftStart.h"

#include <algorithm>
#include <bit>

namespace ntfs {

const char *const TooManyRecords = "more than 2^31 MFT records: outside what Volarix handles";

// Appends without clearing, so one vector can gather the pieces of several records. A damaged
// attribute makes the result false but does not stop the walk, and its piece is still added.
bool CollectMftPieces(Bytes rec, std::vector<MftPiece> &pieces) {
    bool ok = true;
    AttributeWalk walk = FileRecord(rec).Attributes();
    for (Attribute a; walk.Next(a);) {
        const std::uint32_t t = a.Type();
        // A name marks a separate stream, which is not part of $MFT's own data or bitmap.
        if ((t != type::Data && t != type::Bitmap) || a.NameLength() != 0) continue;
        MftPiece pc;
        pc.Type = t;
        pc.Resident = !a.IsNonResident();
        if (pc.Resident) {
            const Bytes v = a.Value();
            pc.Value.assign(v.data(), v.data() + v.size());
            pc.DataSize = pc.Value.size();
        } else if (a.HasNonResidentHeader()) {
            pc.LowVcn = a.LowestVcn();
            pc.DataSize = static_cast<std::uint64_t>(a.DataSize());
            pc.InitSize = static_cast<std::uint64_t>(a.InitializedSize());
            const Bytes pairs = a.MappingPairs();
            // The piece's own first VCN is passed on, since a piece from an extension record
            // starts part-way through the attribute. A negative VCN or missing pairs fail before
            // any decoding.
            if (pc.LowVcn < 0 || pairs.empty() || !DecodeRuns(pairs, pc.LowVcn, pc.Runs)) ok = false;
        } else {
            ok = false;
        }
        pieces.push_back(std::move(pc));
    }
    return ok;
}

bool ReadMftAttributeList(Bytes rec, const NtfsGeometry &geo, const ReadVolumeBytes &read,
                          std::vector<std::uint8_t> &list) {
    // Cleared up front, so a record without a list returns true with list empty, which callers can
    // tell from a failed read.
    list.clear();
    AttributeWalk walk = FileRecord(rec).Attributes();
    for (Attribute a; walk.Next(a);)
        if (a.Type() == type::AttributeList)
            return ReadAttributeList(a, geo.BytesPerCluster, geo.TotalClusters, read, list);
    return true;
}

std::vector<std::int64_t> MftExtensionRecords(Bytes list) {
    // A fragmented $MFT keeps the rest of its runs in extension records.
    std::vector<std::int64_t> segments;
    AttributeListWalk walk(list);
    for (AttributeListEntry e; walk.Next(e);) {
        const std::int64_t seg = e.Segment();
        // Record 0 is left out because the caller already has it, and repeats are dropped:
        // segments 0, 40, 40, 52 give 40, 52.
        if ((e.Type() == type::Data || e.Type() == type::Bitmap) && e.NameLength() == 0 && seg != sysrecord::Mft &&
            std::find(segments.begin(), segments.end(), seg) == segments.end())
            segments.push_back(seg);
    }
    return segments;
}

bool ReadFirstMftRecord(const NtfsGeometry &geo, const ReadVolumeBytes &read, std::vector<std::uint8_t> &rec,
                        std::string *error) {
    const std::uint32_t rs = geo.BytesPerFileRecord;
    // Both copies are read into this one buffer, the mirror over the damaged original. After a
    // false return its contents mean nothing.
    rec.assign(rs, 0);
    int unread = 0; // copies that could not be read at all
    auto readAt = [&](std::int64_t lcn) {
        std::uint64_t at = 0;
        if (!geo.ClusterOffset(lcn, 1, at)) return false;
        if (!read(at, rec.data(), rs)) {
            ++unread;
            return false;
        }
        // The signature is tested first, so fixups are applied only to something that looks like a
        // file record.
        return Bytes(rec.data(), rs).StartsWith("FILE", 4) && ApplyFixups(rec.data(), rs);
    };
    // Record 0 sits at the start of $MFT; its mirror serves when it is damaged.
    if (readAt(geo.MftLcn)) return true;
    const bool mirrorInside = ClustersInside(geo.MftMirrLcn, 1, geo.TotalClusters);
    // A mirror position of 0 counts as no mirror, as cluster 0 holds the boot sector.
    const bool mirror = geo.MftMirrLcn > 0 && mirrorInside;
    if (mirror && readAt(geo.MftMirrLcn)) return true;
    // unread is compared with the number of copies tried: 2 with a usable mirror, otherwise 1. If
    // one copy was read but found bad, the reason is damage rather than a read failure.
    if (error)
        *error = unread == (mirror ? 2 : 1) ? "cannot read the first record of $MFT"
                 : geo.MftMirrLcn > 0 && !mirrorInside
                     ? "the first record of $MFT is damaged, and its mirror lies outside the volume"
                     : "the first record of $MFT is damaged";
    return false;
}

bool ReadMftBitmap(const std::vector<MftPiece> &pieces, std::int64_t records, const NtfsGeometry &geo,
                   std::uint64_t volumeLength, const ReadVolumeBytes &read, std::vector<std::uint8_t> &bits,
                   std::string *error) {
    auto bad = [&](const char *why) {
        if (error) *error = why;
        return false;
    };
    bits.clear();
    // The first bitmap piece decides the outcome. If it is non-resident and does not start at VCN
    // 0, nothing is read and the result is "$MFT has no bitmap".
    for (const MftPiece &p : pieces) {
        if (p.Type != type::Bitmap) continue;
        if (p.Resident) {
            bits = p.Value;
        } else if (p.LowVcn == 0) {
            // One bit per record: 2^31 records need 2^28 bytes, so a bitmap of that size or more
            // is refused.
            if (p.DataSize >= MaxMftRecords / 8) return bad(TooManyRecords);
            // The size read is rounded up to whole 8-byte words: 100 records need 2 words, so 16
            // bytes, or less if the attribute is shorter.
            std::vector<DataRun> runs;
            // Bits past the last record say nothing: they are not read.
            const std::uint64_t size =
                std::min<std::uint64_t>(p.DataSize, (static_cast<std::uint64_t>(records) + 63) / 64 * 8);
            // Bitmap pieces from extension records continue the same data, so their runs are
            // joined in the order the pieces were collected.
            for (const MftPiece &q : pieces)
                if (q.Type == type::Bitmap && !q.Resident) runs.insert(runs.end(), q.Runs.begin(), q.Runs.end());
            if (size > volumeLength ||
                !ReadRunsData(runs, size, geo.BytesPerCluster, geo.TotalClusters, read, bits))
                return bad("the bitmap of $MFT cannot be read");
        }
        break;
    }
    if (bits.empty()) return bad("$MFT has no bitmap");
    return true;
}

std::uint32_t BareMftRecordSize(std::uint64_t fileSize, const ReadVolumeBytes &readAt) {
    // Just enough of the header to reach the allocated size; the whole record is read again once
    // that size is known to be sensible.
    std::uint8_t head[record::BaseReference + 8] = {};
    if (!readAt(0, head, sizeof head)) return 0;
    const std::uint32_t size = FileRecord(Bytes(head, sizeof head)).BytesAllocated();
    // The size comes from the file itself, so it is bounded before it sets the size of a buffer. A
    // header of zeros fails at the lower limit.
    if (size < 256 || size > 65536 || (size & (size - 1)) != 0 || size > fileSize) return 0;
    std::vector<std::uint8_t> rec(size);
    if (!readAt(0, rec.data(), size) || !Bytes(rec.data(), size).StartsWith("FILE", 4) ||
        !ApplyFixups(rec.data(), size))
        return 0;
    const FileRecord record(Bytes(rec.data(), size));
    // A non-zero base reference marks an extension record, which cannot be record 0.
    if (!record.IsValid() || !record.InUse() || record.BaseReference() != 0) return 0;
    // Named $MFT; or, in a fragmented $MFT, its name moved to an extension
    // record that its attribute list names.
    bool listed = false;
    AttributeWalk walk = record.Attributes();
    for (Attribute a; walk.Next(a);) {
        listed = listed || a.Type() == type::AttributeList;
        FileName fn;
        // The first name that can be read settles the answer, whatever attributes follow it.
        if (a.Type() != type::FileName || !ReadFileName(a, fn)) continue;
        std::u16string name;
        fn.AppendName(name);
        return name == u"$MFT" ? size : 0;
    }
    // The next record ($MFTMirr) is a file record too.
    std::uint8_t next[4] = {};
    const bool followed = readAt(size, next, sizeof next) && Bytes(next, sizeof next).StartsWith("FILE", 4);
    // Without a name both signs are needed: an attribute list that could hold it elsewhere, and a
    // second record directly after this one.
    return listed && followed ? size : 0;
}

std::uint64_t BareMftDataSize(Bytes first) {
    std::vector<MftPiece> pieces;
    CollectMftPieces(first, pieces);
    std::uint64_t size = 0;
    // The sizes are taken from the piece at VCN 0. The smaller one counts: 1 MiB of data with 768
    // KiB initialized gives 768 KiB. With no such piece the size stays 0.
    for (const MftPiece &p : pieces)
        if (p.Type == type::Data && !p.Resident && p.LowVcn == 0) size = std::min(p.DataSize, p.InitSize);
    return size;
}

std::u16string VolumeName(const FileRecord &rec) {
    std::u16string label;
    AttributeWalk walk = rec.Attributes();
    for (Attribute a; walk.Next(a);) {
        if (a.Type() != type::VolumeName) continue;
        const Bytes v = a.Value();
        // Stops before a lone last byte, so a value of odd length loses that byte.
        for (std::size_t i = 0; i + 1 < v.size(); i += 2) label.push_back(static_cast<char16_t>(v.U16(i)));
        break;
    }
    return label;
}

bool ReadClusterBitmap(const FileRecord &rec, const NtfsGeometry &geo, std::uint64_t volumeLength,
                       const ReadVolumeBytes &read, std::vector<std::uint8_t> &bits) {
    AttributeWalk walk = rec.Attributes();
    for (Attribute a; walk.Next(a);) {
        // Skips to the first unnamed non-resident $DATA, which alone decides the result; without
        // one the function returns false.
        if (a.Type() != type::Data || a.NameLength() != 0 || !a.HasNonResidentHeader()) continue;
        std::vector<DataRun> runs;
        // Only the clusters the volume really has are read.
        const std::uint64_t have =
            std::min<std::uint64_t>(static_cast<std::uint64_t>(geo.TotalClusters), volumeLength / geo.BytesPerCluster);
        // One bit per cluster, rounded up to bytes: 1003 clusters take 126 bytes. A shorter
        // attribute lowers this further.
        const std::uint64_t size = std::min<std::uint64_t>((have + 7) / 8, static_cast<std::uint64_t>(a.DataSize()));
        const Bytes pairs = a.MappingPairs();
        if (pairs.empty() || !DecodeRuns(pairs, 0, runs) || size > volumeLength ||
            !ReadRunsData(runs, size, geo.BytesPerCluster, geo.TotalClusters, read, bits))
            return false;
        // The bits past the volume's last cluster (mkntfs sets the one of the
        // partial cluster at its end) mark nothing.
        const auto total =
            std::min<std::uint64_t>(static_cast<std::uint64_t>(geo.TotalClusters), std::uint64_t{bits.size()} * 8);
        // total is at most the bits read, so this can trim the vector but not grow it.
        bits.resize(static_cast<std::size_t>((total + 7) / 8));
        // For 1003 clusters the last byte holds 3 valid bits, so the mask is 7. A remainder also
        // means the vector is not empty, which back() needs.
        if (total % 8) bits.back() &= static_cast<std::uint8_t>((1u << (total % 8)) - 1);
        return true;
    }
    return false;
}

std::int64_t CountFreeClusters(const FileRecord &rec, const NtfsGeometry &geo, std::uint64_t volumeLength,
                               const ReadVolumeBytes &read) {
    // Free clusters are the clear bits of $Bitmap's data.
    std::vector<std::uint8_t> bits;
    if (!ReadClusterBitmap(rec, geo, volumeLength, read, bits)) return -1;
    std::int64_t used = 0;
    for (const std::uint8_t b : bits) used += std::popcount(b);
    // Clusters whose bits were not read count as free, because the subtraction starts from the
    // full cluster count: 1000 clusters with 600 bits set give 400.
    return geo.TotalClusters - used;
}

} // namespace ntfs
