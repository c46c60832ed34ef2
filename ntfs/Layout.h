// The NTFS on-disk structures Volarix reads, each field named once. Offsets
// are from the first byte of the structure that holds the field; every
// integer is little-endian. Nothing outside this folder names an offset.
#pragma once

#include "Bytes.h"

#include <cstddef>
#include <cstdint>

namespace ntfs {

// The boot sector (first sector of the volume).
namespace boot {
constexpr std::size_t OemId = 0x03;             // "NTFS    "
constexpr std::size_t BytesPerSector = 0x0B;    // 16-bit
constexpr std::size_t SectorsPerCluster = 0x0D; // 8-bit; above 0x80, 2^(256 - value)
constexpr std::size_t TotalSectors = 0x28;      // 64-bit
constexpr std::size_t MftLcn = 0x30;            // 64-bit
constexpr std::size_t MftMirrLcn = 0x38;        // 64-bit
constexpr std::size_t ClustersPerRecord = 0x40; // signed 8-bit; negative: 2^-value bytes
constexpr std::size_t SerialNumber = 0x48;      // 64-bit
constexpr std::size_t EndMarker = 0x1FE;        // 0x55 0xAA
constexpr std::size_t SectorSize = 512;
} // namespace boot

// The header of a multi-sector structure (file record) and its update sequence.
namespace record {
constexpr std::size_t Signature = 0x00;      // "FILE", "BAAD" when torn
constexpr std::size_t UsaOffset = 0x04;      // 16-bit
constexpr std::size_t UsaCount = 0x06;       // 16-bit: 1 + sectors of the record
constexpr std::size_t SequenceNumber = 0x10; // 16-bit
constexpr std::size_t LinkCount = 0x12;      // 16-bit
constexpr std::size_t FirstAttribute = 0x14; // 16-bit
constexpr std::size_t Flags = 0x16;          // 16-bit
constexpr std::size_t BytesInUse = 0x18;     // 32-bit
constexpr std::size_t BytesAllocated = 0x1C; // 32-bit
constexpr std::size_t BaseReference = 0x20;  // 64-bit file reference, 0 in a base record
constexpr std::size_t NextInstance = 0x28;   // 16-bit
constexpr std::size_t RecordNumber = 0x2C;   // 32-bit
constexpr std::size_t HeaderSize = 0x30;
constexpr std::uint16_t FlagInUse = 0x0001;
constexpr std::uint16_t FlagDirectory = 0x0002;
constexpr std::size_t UsaStride = 512; // the update sequence guards the last two bytes of every 512
} // namespace record

// The system records at the start of $MFT, by number.
namespace sysrecord {
constexpr std::int64_t Mft = 0;
constexpr std::int64_t MftMirr = 1;
constexpr std::int64_t Volume = 3;
constexpr std::int64_t Root = 5;
constexpr std::int64_t Bitmap = 6;
constexpr std::int64_t Extend = 11;
constexpr std::int64_t FirstUser = 16; // records below this are the system's
} // namespace sysrecord

// File references: the record number is the low 48 bits, the rest a sequence number.
constexpr std::uint64_t ReferenceMask = 0xFFFFFFFFFFFFull;
inline std::int64_t RecordNumberOf(std::uint64_t reference) {
    return static_cast<std::int64_t>(reference & ReferenceMask);
}

// Attribute type codes.
namespace type {
constexpr std::uint32_t StandardInformation = 0x10;
constexpr std::uint32_t AttributeList = 0x20;
constexpr std::uint32_t FileName = 0x30;
constexpr std::uint32_t VolumeName = 0x60;
constexpr std::uint32_t Data = 0x80;
constexpr std::uint32_t IndexRoot = 0x90;
constexpr std::uint32_t Bitmap = 0xB0;
constexpr std::uint32_t End = 0xFFFFFFFF;
} // namespace type

// Every attribute's header.
namespace attr {
constexpr std::size_t Type = 0x00;        // 32-bit
constexpr std::size_t Length = 0x04;      // 32-bit; walks add its low 16 bits
constexpr std::size_t NonResident = 0x08; // 8-bit
constexpr std::size_t NameLength = 0x09;  // 8-bit, UTF-16 units
constexpr std::size_t NameOffset = 0x0A;  // 16-bit
constexpr std::size_t Instance = 0x0E;    // 16-bit
constexpr std::size_t CommonSize = 0x10;
} // namespace attr

// A resident attribute's header, after the common one.
namespace resident {
constexpr std::size_t ValueLength = 0x10; // 32-bit
constexpr std::size_t ValueOffset = 0x14; // 16-bit
constexpr std::size_t Indexed = 0x16;     // 8-bit, 1 for a $FILE_NAME
constexpr std::size_t HeaderSize = 0x18;
} // namespace resident

// A non-resident attribute's header, after the common one.
namespace nonresident {
constexpr std::size_t LowestVcn = 0x10;          // 64-bit
constexpr std::size_t HighestVcn = 0x18;         // 64-bit
constexpr std::size_t MappingPairsOffset = 0x20; // 16-bit
constexpr std::size_t AllocatedSize = 0x28;      // 64-bit
constexpr std::size_t DataSize = 0x30;           // 64-bit
constexpr std::size_t InitializedSize = 0x38;    // 64-bit
constexpr std::size_t HeaderSize = 0x40;
} // namespace nonresident

// The value of $STANDARD_INFORMATION.
namespace stdinfo {
constexpr std::size_t CreationTime = 0x00;     // 64-bit NTFS time
constexpr std::size_t ModificationTime = 0x08; // 64-bit NTFS time
constexpr std::size_t MftChangeTime = 0x10;    // 64-bit NTFS time
constexpr std::size_t AccessTime = 0x18;       // 64-bit NTFS time
constexpr std::size_t FileAttributes = 0x20;   // 32-bit
constexpr std::size_t MinimumSize = 0x24;
constexpr std::size_t Size = 0x48; // as NTFS 3 writes it
} // namespace stdinfo

// The value of $FILE_NAME.
namespace filename {
constexpr std::size_t ParentReference = 0x00; // 64-bit file reference
constexpr std::size_t CreationTime = 0x08;    // 64-bit NTFS time, then three more as in stdinfo
constexpr std::size_t AllocatedSize = 0x28;   // 64-bit
constexpr std::size_t DataSize = 0x30;        // 64-bit
constexpr std::size_t FileAttributes = 0x38;  // 32-bit
constexpr std::size_t NameLength = 0x40;      // 8-bit, UTF-16 units
constexpr std::size_t Namespace = 0x41;       // 8-bit
constexpr std::size_t Name = 0x42;            // UTF-16LE
constexpr std::uint8_t NamespacePosix = 0;
constexpr std::uint8_t NamespaceDos = 2;
constexpr std::uint32_t FlagIndexPresent = 0x10000000; // in FileAttributes: a directory
} // namespace filename

// An entry of an attribute list.
namespace listentry {
constexpr std::size_t Type = 0x00;             // 32-bit
constexpr std::size_t Length = 0x04;           // 16-bit
constexpr std::size_t NameLength = 0x06;       // 8-bit
constexpr std::size_t NameOffset = 0x07;       // 8-bit
constexpr std::size_t LowestVcn = 0x08;        // 64-bit
constexpr std::size_t SegmentReference = 0x10; // 64-bit file reference of the record holding it
constexpr std::size_t Instance = 0x18;         // 16-bit
constexpr std::size_t MinimumSize = 0x1A;
} // namespace listentry

// The value of $INDEX_ROOT, then the node header of its entries.
namespace indexroot {
constexpr std::size_t IndexedType = 0x00;           // 32-bit
constexpr std::size_t CollationRule = 0x04;         // 32-bit
constexpr std::size_t IndexBlockSize = 0x08;        // 32-bit
constexpr std::size_t ClustersPerIndexBlock = 0x0C; // 8-bit
constexpr std::size_t Node = 0x10;
constexpr std::size_t EntriesOffset = 0x00; // 32-bit, from the node header
constexpr std::size_t IndexLength = 0x04;   // 32-bit
constexpr std::size_t NodeAllocated = 0x08; // 32-bit
constexpr std::size_t NodeHeaderSize = 0x10;
constexpr std::size_t EntryLength = 0x08; // 16-bit, in an index entry
constexpr std::size_t EntryFlags = 0x0C;  // 16-bit
constexpr std::size_t EntryHeaderSize = 0x10;
constexpr std::uint32_t CollationFileName = 1;
constexpr std::uint16_t EntryLast = 0x0002;
} // namespace indexroot

// Output of the file-record request: the number of the record returned, its
// length, then the record's bytes.
namespace fileoutput {
constexpr std::size_t FileReferenceNumber = 0x00; // 64-bit
constexpr std::size_t FileRecordLength = 0x08;    // 32-bit
constexpr std::size_t FileRecord = 0x0C;
} // namespace fileoutput

} // namespace ntfs
