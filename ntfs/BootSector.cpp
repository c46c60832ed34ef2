/*
 * Tells file systems apart by the first sector and turns an NTFS sector into checked geometry. The
 * kind from IdentifyBootSector selects the offsets that SerialOf and FatLabel read, while
 * ParseNtfsBootSector tests the OEM id itself and needs no earlier call. Fields are read through
 * Bytes, so one cut off by a short sector reads as 0 and goes through the same checks.
 * ClusterOffset depends on the limits the parser has put on the geometry.
 */
#include "BootSector.h"

#include "Layout.h"

#include <cstdint>

namespace ntfs {

namespace {

// Fields of the FAT and exFAT boot sectors this program reads.
namespace fat {
constexpr std::size_t Fat1216Type = 0x36;   // "FAT12   " / "FAT16   "
constexpr std::size_t Fat1216Serial = 0x27; // 32-bit
constexpr std::size_t Fat1216Label = 0x2B;  // 11 characters
constexpr std::size_t Fat32Serial = 0x43;   // 32-bit
constexpr std::size_t Fat32Label = 0x47;    // 11 characters
constexpr std::size_t Fat32Type = 0x52;     // "FAT32   "
constexpr std::size_t ExfatSerial = 0x64;   // 32-bit
constexpr std::size_t LabelLength = 11;
} // namespace fat

// Zero is ruled out first, because 0 & (0 - 1) is 0 and would pass as a power of two.
bool IsPow2(std::uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Eight bytes are compared, so text must be padded with spaces to that length.
bool At(Bytes s, std::size_t offset, const char *text) { return s.From(offset).StartsWith(text, 8); }

} // namespace

const char *FsKindName(FsKind kind) {
    switch (kind) {
    case FsKind::NTFS: return "NTFS";
    case FsKind::FAT12: return "FAT12";
    case FsKind::FAT16: return "FAT16";
    case FsKind::FAT32: return "FAT32";
    case FsKind::exFAT: return "exFAT";
    default: return "";
    }
}

bool HasEndMarker(Bytes s) { return s.U8(boot::EndMarker) == 0x55 && s.U8(boot::EndMarker + 1) == 0xAA; }

FsKind IdentifyBootSector(Bytes s) {
    if (At(s, boot::OemId, "NTFS    ")) return FsKind::NTFS;
    if (At(s, boot::OemId, "EXFAT   ")) return FsKind::exFAT;
    // From here on the end marker is required; NTFS and exFAT are accepted above on their id
    // alone.
    if (!HasEndMarker(s)) return FsKind::Unknown;
    if (At(s, fat::Fat32Type, "FAT32   ")) return FsKind::FAT32;
    if (At(s, fat::Fat1216Type, "FAT16   ")) return FsKind::FAT16;
    if (At(s, fat::Fat1216Type, "FAT12   ")) return FsKind::FAT12;
    return FsKind::Unknown;
}

std::uint64_t SerialOf(FsKind kind, Bytes s) {
    switch (kind) {
    case FsKind::NTFS: return s.U64(boot::SerialNumber);
    case FsKind::FAT32: return s.U32(fat::Fat32Serial);
    case FsKind::FAT12:
    case FsKind::FAT16: return s.U32(fat::Fat1216Serial);
    case FsKind::exFAT: return s.U32(fat::ExfatSerial);
    default: return 0;
    }
}

std::string FatLabel(FsKind kind, Bytes s) {
    const Bytes field = s.Sub(kind == FsKind::FAT32 ? fat::Fat32Label : fat::Fat1216Label, fat::LabelLength);
    std::string label(reinterpret_cast<const char *>(field.data()), field.size());
    while (!label.empty() && (label.back() == ' ' || label.back() == 0)) label.pop_back();
    // Compared after the padding is gone, so a space-filled "NO NAME    " matches as well.
    if (label == "NO NAME") label.clear();
    return label;
}

bool NtfsGeometry::ClusterOffset(std::int64_t lcn, std::uint64_t count, std::uint64_t &offset) const {
    if (!ClustersInside(lcn, count, TotalClusters)) return false;
    // Cannot overflow for a parsed geometry: whole clusters cover no more bytes than the sectors,
    // whose total is held to INT64_MAX.
    offset = static_cast<std::uint64_t>(lcn) * BytesPerCluster;
    return true;
}

// Fills g field by field while checking, so after a false return g may be partly written and must
// not be used. error may be null.
bool ParseNtfsBootSector(Bytes s, NtfsGeometry &g, std::string *error) {
    auto bad = [&](const char *why) {
        if (error) *error = why;
        return false;
    };
    if (!At(s, boot::OemId, "NTFS    ")) return bad("no NTFS boot sector");
    g.BytesPerSector = s.U16(boot::BytesPerSector);
    if (!IsPow2(g.BytesPerSector) || g.BytesPerSector < 256 || g.BytesPerSector > 4096)
        return bad("NTFS boot sector with an impossible sector size");
    const std::uint8_t spc = s.U8(boot::SectorsPerCluster);
    std::uint64_t sectorsPerCluster;
    if (spc == 0) return bad("NTFS boot sector with a cluster size of 0");
    // Above 0x80 the byte is a negative power of two: 0xF4 (244) gives shift 12, so 4096 sectors,
    // which at 512 bytes each is 2 MiB, the largest cluster accepted below. 0x80 itself is a plain
    // count of 128.
    if (spc > 0x80) {
        const unsigned shift = 256u - spc;
        if (shift > 16) return bad("NTFS boot sector with an impossible cluster size");
        sectorsPerCluster = 1ull << shift;
    } else {
        sectorsPerCluster = spc;
    }
    if (!IsPow2(sectorsPerCluster)) return bad("NTFS boot sector whose cluster size is not a power of two");
    const std::uint64_t cluster = sectorsPerCluster * g.BytesPerSector;
    if (cluster > (1u << 21)) return bad("NTFS boot sector with an impossible cluster size");
    g.BytesPerCluster = static_cast<std::uint32_t>(cluster);
    // The sign picks the unit: 0xF6 is -10, a record of 2^10 = 1024 bytes, while 2 means two
    // clusters. A value of 0 gives size 0, which the power-of-two test rejects.
    const auto cpr = static_cast<std::int8_t>(s.U8(boot::ClustersPerRecord));
    std::uint64_t rec;
    if (cpr < 0) {
        if (-cpr > 16) return bad("NTFS boot sector with an impossible file record size");
        rec = 1ull << (-cpr);
    } else {
        rec = static_cast<std::uint64_t>(cpr) * cluster;
    }
    if (!IsPow2(rec) || rec < 256 || rec > 65536) return bad("NTFS boot sector with an impossible file record size");
    g.BytesPerFileRecord = static_cast<std::uint32_t>(rec);
    // 0 stands for a record smaller than a cluster, such as 1024 bytes in a 4096-byte cluster.
    g.ClustersPerFileRecord = rec >= cluster ? static_cast<std::uint32_t>(rec / cluster) : 0;
    g.NumberSectors = s.I64(boot::TotalSectors);
    if (g.NumberSectors <= 0) return bad("NTFS boot sector with no sectors");
    // Byte offsets of the volume must stay within 64 bits.
    if (g.NumberSectors > INT64_MAX / g.BytesPerSector) return bad("NTFS boot sector with an impossible sector count");
    // Rounds down, leaving out a partial cluster at the end: 1003 sectors at 8 per cluster give
    // 125 clusters.
    g.TotalClusters = g.NumberSectors / static_cast<std::int64_t>(sectorsPerCluster);
    g.MftLcn = s.I64(boot::MftLcn);
    // Not range-checked here, so a bad mirror position does not reject the volume;
    // ReadFirstMftRecord checks it before use.
    g.MftMirrLcn = s.I64(boot::MftMirrLcn);
    g.Serial = s.U64(boot::SerialNumber);
    if (g.TotalClusters <= 0) return bad("NTFS boot sector with no clusters");
    if (g.MftLcn < 0 || g.MftLcn >= g.TotalClusters) return bad("NTFS boot sector placing $MFT outside the volume");
    return true;
}

} // namespace ntfs
