// A scan saved in a file, read back into a file table: the database the
// sqlite export writes, or an ncdu JSON export (from ncdu, gdu or this
// program, gzip-compressed or not). Known by content, never by name.
#pragma once

#include "volume/FileIDs.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// What a saved scan says of the volume it was made from.
struct TScanFacts {
    std::string Format;  // "sqlite" or "ncdu"
    std::string Source;  // what was scanned: the image or device, for ncdu the folder
    std::string Label;   // the volume's label
    std::string Scanned; // ncdu: the scanned folder's name (its root's); empty for a volume
    std::uint64_t Serial = 0;
    std::int32_t ClusterSize = 0;
    std::int64_t RecordSize = 0;
    std::int64_t ScanTime = 0; // Unix seconds; 0 when not known
    bool VolumeRead = true;    // false for a bare $MFT's scan
    std::int64_t UnreadableRecords = 0;
    std::uint64_t UnreachableMftBytes = 0;
    std::string SourceDamage;
    // The volume's clusters as the scan counted them (the sqlite format's
    // clusters_in_use, clusters_mapped, unaccounted_bytes, free_bytes).
    bool ClusterUseKnown = false;
    std::int64_t ClustersInUse = 0, ClustersMapped = 0, UnaccountedBytes = 0, FreeBytes = 0;
};

struct TSavedScan {
    std::unique_ptr<TFileIDs> Table; // paths built, names trimmed, used sizes known
    TScanFacts Facts;
};

// Rows of a database read at a time by one of two threads, when a second
// core is there and the table has more.
constexpr std::int64_t kSavedScanStretchRows = 1 << 16;

// Reads the scan saved in the file at path; false with one sentence in why
// (a damaged or foreign file is refused, never half read). extras: the
// table keeps the times and link counts (TRecordExtras), which only the
// whole-volume exports read.
bool ReadSavedScan(const std::string &path, TSavedScan &scan, std::string &why, bool extras = true,
                   std::int64_t stretchRows = kSavedScanStretchRows);
// The same from bytes in memory (a database or JSON, compressed or not).
bool ReadSavedScanBytes(std::string_view bytes, TSavedScan &scan, std::string &why);

// What the status bar adds for a saved scan: "scan of 2026-12-17 21:30"
// (UTC), for an ncdu scan the folder scanned ("scan of /srv, 2026-12-17 21:30").
std::string SavedScanNote(const TScanFacts &facts);
