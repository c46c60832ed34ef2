// Drive letters standing for volume sources (image files and block devices).
// The volume calls of winapi.h resolve "C:\" and volume GUID paths through it.
#pragma once

#include "platform/drives/Discovery.h"
#include "platform/standin/NtfsImage.h"
#include "platform/sources/ShadowCopies.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct Drive {
    char Letter = 0;
    std::string SourcePath;   // the image file or device
    std::uint64_t Offset = 0; // first byte of the volume within the source
    std::uint64_t Length = 0; // bytes of the volume
    int Partition = 0;        // partition number on a partitioned disk, 0 for a bare volume
    bool Removable = false;
    FsKind Fs = FsKind::Unknown;
    std::uint64_t Serial = 0;
    std::string Guid;  // "Volume{...}"
    bool Live = false; // the system's own volume under its own letter (Windows), SourcePath "\\.\X:"
    // The source, opened once when the drive is added and shared by every
    // request on the drive (a container's library reads its tables once).
    std::shared_ptr<ByteSource> Source;
    // A bare $MFT file: records without their volume (Fs NTFS, no boot sector).
    bool BareMft = false;
    // A scan saved in a file (SavedScanKind.h), read by the analysis layer
    // instead of a volume; its label and serial number are those the file
    // gives, once it was read (SetSavedScanFacts).
    bool SavedScan = false;
    std::string SavedLabel;
    int Shadow = 0; // the shadow-copy store read (from 1), 0 for the volume itself
    // A store added as a drive of its own: the letter of its volume's drive
    // and when the store was made (100 ns units since 1601, UTC).
    char ShadowOf = 0;
    std::uint64_t ShadowCreated = 0;
    // One of the machine's own volumes, found without opening it: its device
    // is opened when the drive is scanned (through the disk service when the
    // user may not read it). Gone once the volume was removed.
    bool Discovered = false;
    discovery::Volume Found;
    bool Gone = false;
};

// The cluster size taken for a bare $MFT file, which does not say it (4096 by default).
void SetBareMftClusterSize(std::uint32_t bytes);
std::uint32_t BareMftClusterSize();
// The image reader of a drive's volume: a bare $MFT or the volume's boot
// sector and $MFT. Null with a reason when it cannot be read.
std::unique_ptr<NtfsImage> OpenImage(const Drive &drive, std::shared_ptr<ByteSource> source, std::string *error);
// The drive's image reader, opened at the first request and shared by every
// later one (the start of $MFT is read once); kept until the drive's source
// is replaced or the table reset. Null with a reason when the source cannot
// be opened or holds no readable NTFS volume.
std::shared_ptr<const NtfsImage> ImageOf(const Drive &drive, std::string *error);
// Clusters the $Bitmap of the drive's volume marks free, read when first
// asked for; 0 when there is no volume to read them from.
std::int64_t FreeClustersOf(char letter);

struct PartitionInfo {
    int Number; // 1-based, as in the partition table
    std::uint64_t Offset, Length;
};
// Partitions of an MBR (with extended partitions) or GPT disk; empty for a bare volume.
std::vector<PartitionInfo> ReadPartitionTable(const ByteSource &source);

// What a saved scan's file says of its volume, once read: the drive's label
// and serial number from then on.
void SetSavedScanFacts(char letter, const std::string &label, std::uint64_t serial);

// Forgets every drive.
void ResetDrives();
// Takes the drives of the letters out of the table, with their volumes: a
// source read once on the side (the older side of a comparison) leaves no
// drive behind. Their letters are given again from then on.
void RemoveDrives(const std::vector<char> &letters);
// The drive's volume is read afresh at its next request (its $MFT, bitmap
// and label): a device may have changed since the last scan.
void ForgetImage(char letter);
// Adds the volumes of one source from the next free letter on (C upward).
// partition 0: every NTFS partition of a partitioned disk (the whole source
// when it has no partition table or none of its partitions is NTFS); N: only
// partition N. A saved scan (known by content) is a drive of its own. Returns the letters added; none (with a reason) on failure.
// On Windows a drive path ("D:", "D:\\", "\\.\D:") adds the system's own
// volume under its own letter.
std::vector<char> AddSource(const std::string &path, int partition, std::string *error);
// The system's volume of a drive letter, read through the system's own
// volume requests (Windows); false with a reason when there is none.
bool AddLiveDrive(char letter, std::string *error);
// Adds each volume found (discovery::Discover) that no drive has yet, from
// the next free letter on; returns the letters added.
std::vector<char> AddDiscovered(const std::vector<discovery::Volume> &volumes);
// Compares the machine's volumes now with the drives found before: a drive
// whose volume went is marked Gone (and back when it returns), a new volume
// is added. Returns whether anything changed.
bool UpdateDiscovered(const std::vector<discovery::Volume> &volumes);
// The system's fixed drives, each under its own letter (none on Linux).
void AddFixedDrives();
std::optional<Drive> FindDrive(char letter);
// The drive's source: the one opened when it was added, else opened now;
// null with a Windows error code and a reason when it cannot be opened.
std::shared_ptr<ByteSource> SourceOf(const Drive &drive, std::uint32_t *errorCode, std::string *error);
// The shadow-copy stores of a drive's volume, in the order the volume lists
// them; false with a reason when they cannot be read.
bool ShadowStores(char letter, std::vector<sources::ShadowStore> &stores, std::string *error);
// Makes the drive read store number (from 1) of its volume: the volume as it
// was when the store was made. False with a reason.
bool UseShadowStore(char letter, int number, std::string *error);
// What the reads of the drive's source found damaged although they returned
// bytes (ByteSource::Damage), empty when nothing.
std::string SourceDamage(char letter);
std::optional<Drive> FindDriveByGuid(const std::string &guid);
std::vector<Drive> Drives();

// Why a drive's volume cannot be scanned, empty when it can.
std::string DescribeProblem(char letter);

// What of the drive's $MFT the source does not hold (NtfsImage::
// UnreachableMftBytes and UnreachableRecords); none for the system's own
// drives, which it reads itself.
struct UnreachableMft {
    std::uint64_t Bytes = 0;
    std::int64_t Records = 0; // in use, never offered to a walk
};
UnreachableMft UnreachableMftOf(char letter);

// A source that was left out (Letter 0) or gave a drive that cannot be scanned.
struct SourceProblem {
    std::string Source;
    char Letter = 0;
    std::string Reason;
};
// Adds each source as AddSource(path, 0) does, appending the letters added to
// letters, then each shadow-copy store of their volumes as a drive of its
// own (on the next free letters, not appended); returns the sources and
// stores left out and the drives that cannot be scanned, each with its reason.
std::vector<SourceProblem> AddSources(const std::vector<std::string> &paths, std::vector<char> &letters);

} // namespace platform
