// Which rows a listing holds and every cell text, shared by the grid and the
// export. A row only refers to a table entry; its texts are made on demand.
#pragma once

#include "Analysis.h"
#include "SizeBasis.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The grid's columns, in their order.
enum class TColumn {
    ID,
    BaseID,
    ParentID,
    Name,
    RealSizeFiles,
    AllocatedSizeFiles,
    UsedSizeFiles,
    RealSizeSubdirs,
    AllocatedSizeSubdirs,
    UsedSizeSubdirs,
    UsedSizeDirs,
    Type,
    Flags,
    // Shown in the grid only; the listing export keeps the columns above.
    Share,
    Files,
    Folders,
    // While a comparison with an older scan is loaded: the signed change of
    // each row's sizes since (a folder's with subdirectories).
    RealSizeChange,
    AllocatedSizeChange,
    UsedSizeChange,
};
// The columns the export writes.
constexpr int kColumnCount = 13;
static_assert(static_cast<int>(TColumn::Flags) + 1 == kColumnCount);
// The columns the grid shows.
constexpr int kGridColumnCount = 19;
static_assert(static_cast<int>(TColumn::UsedSizeChange) + 1 == kGridColumnCount);
constexpr bool IsChangeColumn(TColumn c) { return c >= TColumn::RealSizeChange && c <= TColumn::UsedSizeChange; }
// The grid column number of a column.
constexpr int ColumnIndex(TColumn c) { return static_cast<int>(c); }
// Captions of row 0.
extern const char *const kColumnCaptions[kGridColumnCount];

struct TEntryBaseline;

// The view settings a listing is built with; kept with the listing so its
// texts stay as they were written until the next listing.
struct TListingOptions {
    char SizeUnit = 'B'; // 'B', 'K', 'M', 'G' or 'A' (each size in its own unit)
    bool IncludePath = true;
    bool ShowFiles = false;
    bool ShowDirectories = true;
    // The size the Share column measures.
    TSizeBasis ShareBasis = TSizeBasis::Used;
    // The older scan's sums of the entries (ScanDiff's CompareEntries) that
    // the change columns subtract; none: those columns are blank.
    std::shared_ptr<const TEntryBaseline> Baseline;
};

// A data row: a directory row (index into Dirs) or a file row (index into the
// file table). The placeholder row of an empty listing is kEmptyRow.
using TListingRow = std::uint32_t;
constexpr TListingRow kDirRowFlag = 0x80000000u;
constexpr TListingRow kEmptyRow = 0xFFFFFFFFu;

// The regional separators of the size texts, read once.
struct TNumberFormat {
    std::string Group;   // thousands separator; empty: no grouping
    std::string Decimal; // decimal separator
    // The user's regional settings, computed on first use: the locale as
    // the toolkit reads it (QLocale::system()), on Windows the system's own.
    static const TNumberFormat &System();
};

// A file row that shows one of its file's names, or one of its named
// streams, in place of the file as the table holds it.
struct TRowAlias {
    // Below the volume root, each name after a backslash, in UTF-8; a
    // stream's ends in ":" and the stream's name.
    std::string Path;
    std::size_t NameAt = 0;     // where the last name starts in Path
    std::int64_t ParentID = -1; // the name's folder; -1: the file's
    // A stream's row shows the stream's sizes; a name's, the file's.
    bool Stream = false;
    std::int64_t RealSize = 0, AllocatedSize = 0, UsedSize = 0;
};

struct TListing {
    std::vector<TListingRow> Rows; // grid rows 1..; at least the placeholder, except for "All Directories" of
                                   // an empty table and a listing without RootPath (header row alone)
    TListingOptions Options;
    std::string DrivePrefix; // first two characters of RootPath
    std::string Caption;     // "Volarix - ..."
    std::string Status;      // status bar text
    std::int32_t DirCount = 0, FileCount = 0;
    // Empty, or one per row: what a row of a file's names or streams shows.
    std::vector<TRowAlias> Aliases;
    // The size (Options.ShareBasis) with subdirectories of the listed
    // directory (the root's for a volume-wide listing): 100 % of the Share column.
    std::int64_t ShareBase = 0;
    bool Stopped = false; // cut short by a stop request: not to be shown
    TNumberFormat Format = TNumberFormat::System();
};

// Appends the directory rows for ID (0: every directory); calls
// processMessages at candidates 0, 100, 200, ... False when it asked to
// stop: the rows are then cut short.
bool AddDirectoryRows(const TVolumeAnalysis &a, std::int32_t id, std::vector<TListingRow> &rows,
                      const TPump &processMessages = {});
bool AddFileRows(const TVolumeAnalysis &a, std::int32_t id, std::vector<TListingRow> &rows,
                 const TPump &processMessages = {});
// File rows from this many candidates on, when no messages are pumped, are
// picked on two cores (the same rows in the same order).
extern std::size_t SharedListingFrom;
// The listing of one directory (ID 0: the volume-wide one), as ShowDirectory
// builds it. Requires RootPath non-empty (the caller beeps otherwise). When
// processMessages asks to stop, the listing comes back Stopped and unfinished.
TListing BuildDirectoryListing(const TVolumeAnalysis &a, std::int32_t id, const std::string &path,
                               const TListingOptions &options, const TPump &processMessages = {});
// "All Directories".
TListing BuildAllDirectoriesListing(const TVolumeAnalysis &a, const TListingOptions &options);

// Appends the cell text of data row r and column c to out (no allocation
// when out has room).
void AppendCellText(const TVolumeAnalysis &a, const TListing &listing, std::size_t r, int c, std::string &out);

// The export line of a row, the one layout for every export: the cells of
// columns ID to Used Size (Files) as cell(column, out) appends them,
// separated by ';', the name quoted and nothing escaped.
template <class Cell> void AppendExportLine(Cell &&cell, std::string &out) {
    for (int c = ColumnIndex(TColumn::ID); c <= ColumnIndex(TColumn::UsedSizeFiles); ++c) {
        const bool quoted = c == ColumnIndex(TColumn::Name);
        if (c > 0) out.push_back(';');
        if (quoted) out.push_back('"');
        cell(static_cast<TColumn>(c), out);
        if (quoted) out.push_back('"');
    }
}
// The export line of data row r.
void AppendExportLine(const TVolumeAnalysis &a, const TListing &listing, std::size_t r, std::string &out);
// Asks for the table entries rows a little after r (and before to) will
// read, so that a pass over the rows in listing order waits less for memory.
void PrefetchRowsAhead(const TVolumeAnalysis &a, const TListing &listing, std::size_t r, std::size_t to);
// The export lines of data rows [from, to), each ended by "\r\n"; the
// entries of later rows are fetched while earlier lines are made.
void AppendExportLines(const TVolumeAnalysis &a, const TListing &listing, std::size_t from, std::size_t to,
                       std::string &out);
// Cell text of data row r (0-based into listing.Rows) and column c.
std::string CellText(const TVolumeAnalysis &a, const TListing &listing, std::size_t r, int c);
// The Share cell of data row r in tenths of a percent; -1 when it is blank.
std::int64_t SharePermille(const TVolumeAnalysis &a, const TListing &listing, std::size_t r);
// part of whole in tenths of a percent, rounded half up; -1 when whole <= 0.
std::int64_t Permille(std::int64_t part, std::int64_t whole);
// A share as the Share column writes it: "12.3 %" with the regional decimal
// separator; nothing for a negative permille.
void AppendShare(std::int64_t permille, const TNumberFormat &format, std::string &out);
// The number a numeric column of data row r shows, exact: bytes for sizes,
// the row's size in the listing's share basis for Share, counts, IDs, the flag bits; -1 when the
// cell is blank (a change column: 0 when blank, the signed change otherwise).
std::int64_t CellValue(const TVolumeAnalysis &a, const TListing &listing, std::size_t r, TColumn c);
// The file-table index of data row r; -1 for the placeholder row.
std::int32_t RowFileIndex(const TVolumeAnalysis &a, const TListing &listing, std::size_t r);
// The full path of data row r with the drive, as the Name column shows it
// with paths (a stream's ends in ":" and its name); empty for the placeholder row.
std::string RowFullPath(const TVolumeAnalysis &a, const TListing &listing, std::size_t r);

// unit 'A' writes each size in the largest of B, KB, MB, GB and TB that keeps
// it at 1 or more, with two decimals (bytes without) and the unit's name.
void AppendSizeText(std::int64_t bytes, char unit, const TNumberFormat &format, std::string &out);
// A byte count in the unit's format with the user's regional separators.
std::string SizeText(std::int64_t bytes, char unit);
// Same, with explicit separators (group may be empty: no grouping).
std::string SizeText(std::int64_t bytes, char unit, const std::string &group, const std::string &decimal);

// "filter hides 12,345 files, 41.2 GB", with the regional separators.
std::string DescribeFilterEffect(const TFilterEffect &effect);
