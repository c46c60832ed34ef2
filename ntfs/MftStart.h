// What a reader of a volume needs before its first file record, and the two
// system files read beside the records: the record of $MFT itself (its runs,
// its bitmap, the extension records of a fragmented $MFT), a bare $MFT
// file's first record, the volume's $Bitmap and $VOLUME_NAME.
#pragma once

#include "BootSector.h"
#include "Records.h"
#include "Runs.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ntfs {

// An unnamed $DATA or $BITMAP attribute of $MFT: its runs (non-resident)
// or its value (resident).
struct MftPiece {
    std::uint32_t Type = 0;
    std::vector<DataRun> Runs;
    std::int64_t LowVcn = 0;
    std::uint64_t DataSize = 0, InitSize = 0;
    bool Resident = false;
    std::vector<std::uint8_t> Value;
};

// Appends the unnamed $DATA and $BITMAP attributes of a record of $MFT.
// False when one of them is damaged (an incomplete header, malformed
// mapping pairs).
bool CollectMftPieces(Bytes record, std::vector<MftPiece> &pieces);

// The attribute list of $MFT's record 0, empty when it has none; false when
// it has one that cannot be read.
bool ReadMftAttributeList(Bytes record, const NtfsGeometry &geo, const ReadVolumeBytes &read,
                          std::vector<std::uint8_t> &list);

// The records other than 0 that $MFT's attribute list names for its unnamed
// $DATA and $BITMAP, in the list's order, each once.
std::vector<std::int64_t> MftExtensionRecords(Bytes list);

// Reads the first record of $MFT into record (fixups applied), from its own
// place or, when that is damaged, from $MFTMirr. False with a reason.
bool ReadFirstMftRecord(const NtfsGeometry &geo, const ReadVolumeBytes &read, std::vector<std::uint8_t> &record,
                        std::string *error);

// The bits of $MFT's bitmap for its first records records: resident, or
// read from the runs of its non-resident pieces. False with a reason.
bool ReadMftBitmap(const std::vector<MftPiece> &pieces, std::int64_t records, const NtfsGeometry &geo,
                   std::uint64_t volumeLength, const ReadVolumeBytes &read, std::vector<std::uint8_t> &bits,
                   std::string *error);
// The reason given for a $MFT of 2^31 records or more.
extern const char *const TooManyRecords;
// Record numbers are kept as signed 32-bit values further up.
constexpr std::uint64_t MaxMftRecords = std::uint64_t{1} << 31;

// The record size a bare $MFT file's first record gives, 0 when the file
// does not start with the record of $MFT. first holds at least the
// record's header; readAt reads the file.
std::uint32_t BareMftRecordSize(std::uint64_t fileSize, const ReadVolumeBytes &readAt);
// Of a bare $MFT's first record: the size of $MFT's data (its valid part).
std::uint64_t BareMftDataSize(Bytes firstRecord);

// $VOLUME_NAME of $Volume's record, empty when it has none.
std::u16string VolumeName(const FileRecord &volumeRecord);

// The bits of the volume's $Bitmap, from the record of $Bitmap: bit k of
// byte k / 8 set when cluster k is in use; only the clusters the volume has
// (its cluster count, and those volumeLength holds), the last byte's bits
// past them clear. False when it cannot be read.
bool ReadClusterBitmap(const FileRecord &bitmapRecord, const NtfsGeometry &geo, std::uint64_t volumeLength,
                       const ReadVolumeBytes &read, std::vector<std::uint8_t> &bits);
// Clusters the volume's $Bitmap marks free, from the record of $Bitmap;
// -1 when it cannot be read. Only clusters the volume holds
// (volumeLength) are counted as used.
std::int64_t CountFreeClusters(const FileRecord &bitmapRecord, const NtfsGeometry &geo, std::uint64_t volumeLength,
                               const ReadVolumeBytes &read);

} // namespace ntfs
