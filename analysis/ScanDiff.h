// What changed between two scans of one volume: the folders whose subtree
// changed and, when asked for, the files added, removed or changed in size.
#pragma once

#include "Analysis.h"
#include "Listing.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum class TDiffStatus { Changed, Added, Removed, Moved };

// The word the exports write for a status.
const char *DiffStatusText(TDiffStatus status);

// An entry's subtree sums (a file: its own sizes) and what it holds below.
struct TDiffSums {
    std::int64_t Real = 0, Allocated = 0, Used = 0;
    std::int32_t Files = 0, Folders = 0;
    bool operator==(const TDiffSums &) const = default;
};

struct TDiffRow {
    std::string Path; // "C:\Dir\name" (UTF-8), the old path of a removed entry
    TDiffStatus Status = TDiffStatus::Changed;
    bool IsDirectory = false;
    TDiffSums Old, New; // a side the entry is not on stays 0
    // The signed changes, new minus old (sums past 64 bits wrap as the scan's do).
    std::int64_t RealChange() const;
    std::int64_t AllocatedChange() const;
    std::int64_t UsedChange() const;
    std::int64_t FilesChange() const { return std::int64_t{New.Files} - Old.Files; }
    std::int64_t FoldersChange() const { return std::int64_t{New.Folders} - Old.Folders; }
};

struct TScanDiff {
    // True when a side's table carries no sequence numbers: entries were
    // then matched by their path, and no move can be told.
    bool MatchedByPath = false;
    // Largest absolute change of the subtree's real size first, then of the
    // allocated size, then of the used size, then by path (byte order).
    std::vector<TDiffRow> Rows;
};

// Compares two finished scans. An entry is the same file on both sides when
// its record number and sequence number match (a record freed and used
// again by another file is a removal and an addition); one whose own name
// or folder changed is "moved". Every folder whose subtree sums or counts
// changed is listed, a moved folder also when they did not; with files,
// every file added, removed, moved or changed in any of its three sizes.
// drive ("C:") starts every path.
TScanDiff CompareScans(const TVolumeAnalysis &older, const TVolumeAnalysis &newer, bool files,
                       const std::string &drive);

// What each entry of the newer scan held in the older one, by its entry
// index in the newer scan: a folder's subtree sums, a file record's own
// sizes (as its listing row shows them). Entries are matched as
// CompareScans matches them (record and sequence number, or the path when a
// side keeps no sequence numbers); an entry the older scan does not have, or
// had as the other kind (file or folder), held 0.
struct TEntryBaseline {
    std::vector<TDiffSums> Old;
    bool MatchedByPath = false;
};
TEntryBaseline CompareEntries(const TVolumeAnalysis &older, const TVolumeAnalysis &newer);
// Entry k's sums in a scan as TEntryBaseline keeps them.
TDiffSums EntrySums(const TVolumeAnalysis &analysis, std::int32_t k);
// New minus old, each sum (past 64 bits they wrap as the scan's do).
TDiffSums SumsChange(const TDiffSums &older, const TDiffSums &newer);

// A change with its sign ("+1,024", "-512", "0") in unit.
void AppendSignedSize(std::int64_t change, char unit, const TNumberFormat &format, std::string &out);

// RFC 4180 csv with a header row, plain byte counts, CR LF.
void AppendDiffCsv(const TScanDiff &diff, std::string &out);
// The listing export's layout: quoted captions, then one line per row,
// fields separated by ';', sizes in unit (as the listing writes them) with
// a sign on every change.
void AppendDiffListing(const TScanDiff &diff, char unit, const TNumberFormat &format, std::string &out);
