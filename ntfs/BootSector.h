// What a volume's first sector says: which file system it holds, its serial
// number and label, and for NTFS the geometry the rest is read with.
#pragma once

#include "Bytes.h"

#include <cstdint>
#include <string>

namespace ntfs {

enum class FsKind { Unknown, NTFS, FAT12, FAT16, FAT32, exFAT };
const char *FsKindName(FsKind kind);
// The 0x55 0xAA that ends a boot sector or a partition table's sector.
bool HasEndMarker(Bytes sector);
// Recognises a file system from its first sector (512 bytes).
FsKind IdentifyBootSector(Bytes sector);
// The serial number the boot sector records; 0 for an unknown kind.
std::uint64_t SerialOf(FsKind kind, Bytes sector);
// The label a FAT boot sector records, without padding; empty for "NO NAME".
std::string FatLabel(FsKind kind, Bytes sector);

// Geometry read from an NTFS boot sector, checked for sense.
struct NtfsGeometry {
    std::uint32_t BytesPerSector = 0;
    std::uint32_t BytesPerCluster = 0;
    std::uint32_t BytesPerFileRecord = 0;
    std::uint32_t ClustersPerFileRecord = 0;
    std::int64_t NumberSectors = 0;
    std::int64_t TotalClusters = 0;
    std::int64_t MftLcn = 0;
    std::int64_t MftMirrLcn = 0;
    std::uint64_t Serial = 0;

    // The byte offset of clusters [lcn, lcn + count): false when any of them
    // lies outside the volume (which also keeps the product within 64 bits).
    bool ClusterOffset(std::int64_t lcn, std::uint64_t count, std::uint64_t &offset) const;
};
// False (with a reason) when the sector is no usable NTFS boot sector.
bool ParseNtfsBootSector(Bytes sector, NtfsGeometry &geometry, std::string *error);

// Clusters [lcn, lcn + count) of a volume of totalClusters: all inside it.
inline bool ClustersInside(std::int64_t lcn, std::uint64_t count, std::int64_t totalClusters) {
    return lcn >= 0 && totalClusters >= 0 && count <= static_cast<std::uint64_t>(totalClusters) &&
           static_cast<std::uint64_t>(lcn) <= static_cast<std::uint64_t>(totalClusters) - count;
}

} // namespace ntfs
