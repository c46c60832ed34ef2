// What a whole-volume export is handed: one entry per file or directory, in
// tree order or by record number, and the volume it came from.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The volume as a whole: written once before the entries.
struct TExportVolume {
    std::string Source; // the image file or device read
    std::string Root;   // "C:\"
    std::string Label;
    std::uint64_t Serial = 0;
    std::int64_t ClusterSize = 0;
    std::int64_t RecordSize = 0;
    std::int64_t RecordCount = 0; // entries of the file table, extension records included
    std::int64_t ScanTime = 0;    // Unix seconds
    // What the scan could not read (TReadProblems): 0 and 0 on a sound volume.
    std::int64_t UnreadableRecords = 0;
    std::int64_t UnreachableMftBytes = 0;
    // What the source's container found damaged under bytes it returned.
    std::string SourceDamage;
    // A scan opened from a saved file of another program's scan: the
    // folder that program scanned; empty for a volume.
    std::string Scanned;
    // False for a bare $MFT: the records alone, the cluster size given, no free space or serial number.
    bool VolumeRead = true;
    // The volume's clusters against those its records map (TClusterUse):
    // unknown (false) where its bitmap could not be read, as of a bare $MFT.
    bool ClusterUseKnown = false;
    std::int64_t ClustersInUse = 0, ClustersMapped = 0, UnaccountedBytes = 0, FreeBytes = 0;
};

// One file or directory: its base record with the extension records' sizes
// folded in, under the one name the table keeps for it.
struct TExportEntry {
    std::int32_t Index = 0; // in the file table
    std::int64_t ID = 0;
    std::int64_t ParentID = 0;
    // UTF-8 as platform::AppendWtf8 makes it: a NUL or an unpaired surrogate
    // of a damaged name is kept, for each format to escape in its own way.
    std::string_view Name;
    std::string_view Path; // "C:\dir\name", likewise
    bool IsDirectory = false;
    // The record's own sizes; Summed when the folder sums count them (a
    // directory's own index is not counted, except for the root and $Extend,
    // which the sums take as files).
    std::int64_t RealSize = 0, AllocatedSize = 0, UsedSize = 0;
    bool Summed = true;
    // The whole subtree (a file: itself) and what it holds below itself.
    std::int64_t SubtreeRealSize = 0, SubtreeAllocatedSize = 0, SubtreeUsedSize = 0;
    std::int32_t Files = 0, Folders = 0;
    std::uint32_t Flags = 0;
    std::int64_t Created = 0, Modified = 0, Accessed = 0, MftChanged = 0; // NTFS times
    std::uint16_t Links = 0; // names the record has in folders (its hard links), 0 when not read
    std::uint16_t Sequence = 0; // the record's sequence number
};

// A consumer of the entries; one walk of the tree feeds several at once.
// Each call answers false on a write error (errno set) to stop the walk.
class TExportSink {
public:
    virtual ~TExportSink() = default;
    virtual bool Begin(const TExportVolume &volume) = 0;
    // A directory, before the entries it holds; EndDirectory after them.
    virtual bool Directory(const TExportEntry &entry) = 0;
    virtual bool EndDirectory() { return true; }
    virtual bool File(const TExportEntry &entry) = 0;
    // False for a sink that takes each entry on its own, with no use for
    // EndDirectory: it then gets them by ascending record number (a
    // database appends those fastest) instead of in tree order.
    virtual bool TreeOrder() const { return true; }
    // False for a sink that reads no entry's Path: a walk by record number
    // then makes none (an empty Path) and saves a string per entry.
    virtual bool Paths() const { return true; }
    // After the last entry: the output is complete.
    virtual bool Finish() = 0;
};
