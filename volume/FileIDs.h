// The file table: one entry per in-use MFT record, its names and the paths
// resolved through the parent references.
#pragma once

#include "ntfs/Layout.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Summary of one base record.
struct TRecordInfo {
    std::int64_t ParentID = ntfs::sysrecord::Root;
    std::int64_t CreationTime = 0;
    std::int64_t ModificationTime = 0;
    std::int64_t MftChangeTime = 0;
    std::int64_t AccessTime = 0;
    std::int64_t AllocatedSize = 0;
    std::int64_t RealSize = 0;
    std::uint32_t Flags = 0;
    std::uint16_t LinkCount = 0; // names of the base record in folders, short names aside
};

// Positions of rows by their ID, for rows whose IDs strictly ascend from 0
// up and stay below 2^31 (as a walk leaves them): index[id] is the row, -1
// where no row has that ID. Empty when the rows are not so: they are then
// to be searched as they are.
template <class Row> std::vector<std::int32_t> IndexByAscendingID(const std::vector<Row> &rows) {
    std::vector<std::int32_t> index;
    const std::int64_t top = rows.empty() ? -1 : rows.back().ID;
    if (top < 0 || top >= (std::int64_t{1} << 31) || rows.front().ID < 0) return index;
    index.assign(static_cast<std::size_t>(top) + 1, -1);
    for (std::size_t k = 0; k < rows.size(); ++k) {
        if ((k > 0 && rows[k].ID <= rows[k - 1].ID) || rows[k].ID > top) return {};
        index[static_cast<std::size_t>(rows[k].ID)] = static_cast<std::int32_t>(k);
    }
    return index;
}

// Kind codes of a file-table entry.
enum : std::uint8_t { KIND_FILE = 1, KIND_DIRECTORY = 2, KIND_SYSTEM = 4, KIND_EXTEND = 6 };

// One entry per in-use MFT record. Names live in the table's name store; the
// path is not stored but follows PathParent (set by BuildPaths), so a path
// costs four bytes per entry instead of a string.
// What listings, sums and the export read of an entry, in one cache line:
// a listing in size order visits entries all over the table, and the
// folder steps pass over the whole table several times.
struct alignas(64) TFileID {
    std::int64_t ID = 0;
    std::int64_t BaseID = 0;
    std::int64_t ParentID = 0;
    std::int64_t RealSize = 0;
    std::int64_t AllocatedSize = 0;
    std::int64_t UsedSize = 0;
    std::uint32_t NameOffset = 0; // in TFileIDs::NameStore
    std::uint16_t NameLength = 0; // UTF-16 units, with the leading "\" the walk gives every name
    std::uint8_t Kind = 0;
    // The name stored holds a NUL: NameLength ends at it, and the unit before
    // the name in the store gives the whole name's length.
    std::uint8_t CutAtNul = 0;
    std::int32_t PathParent = -1; // entry whose path this one's path extends; -1 at the top
    // Where the table keeps the UTF-8 path of PathParent (see PrepareFolderPaths).
    mutable std::int32_t ParentPathSlot = 0;
};
static_assert(sizeof(TFileID) == 64);

// The rest of an entry, seldom read: kept beside the table, same index.
struct TFileDetails {
    std::uint32_t Flags = 0;
    std::int32_t RunCount = 0;
    // The record's sequence number: with ID the file's reference, which
    // tells a reused record from the file that had it before.
    std::uint16_t Sequence = 0;
    // Its names in folders as the base record counts them, short names
    // aside, at most 255: which files have hard links, without their names.
    std::uint8_t Names = 0;
    std::int64_t ModificationTime = 0; // what filters and lists by time read
};
static_assert(sizeof(TFileDetails) == 24, "the names count lies in what was padding");

// What only the whole-volume exports read of an entry: kept when the table
// is asked to (KeepExtras), so that a scan for the window or a listing
// carries none of it.
struct TRecordExtras {
    std::int64_t CreationTime = 0;
    std::int64_t ModificationTime = 0;
    std::int64_t AccessTime = 0;
    std::int64_t MftChangeTime = 0; // the record's last change
    std::uint16_t LinkCount = 0;    // its hard links
};

// A named data stream, by its base record: the sizes of the piece that
// starts it, the clusters of all its pieces.
struct TNamedStream {
    std::int64_t BaseID = 0;
    std::int64_t RealSize = 0;
    std::int64_t AllocatedSize = 0;
    std::int64_t UsedSize = 0;
    std::uint32_t NameOffset = 0; // in TFileIDs::StreamNames
    std::uint16_t NameLength = 0;
};

class TFileIDs {
public:
    std::vector<TFileID> Items;
    std::vector<TFileDetails> Details; // Details[i] belongs to Items[i]
    std::vector<TRecordExtras> Extras; // likewise, when KeepExtras; else empty
    bool KeepExtras = false;
    std::vector<char16_t> NameStore;
    bool NamesTrimmed = false;
    bool PathsBuilt = false;
    // Set by the walk that measured each record's clusters as it read it.
    bool UsedSizesKnown = false;
    // Set by the walk, which reads each record's sequence number into
    // Details; a table from elsewhere (a saved scan without them) leaves it
    // clear, and its entries can then only be told apart by their paths.
    bool SequencesKnown = false;
    // Every named stream, by base record (in order once FinishStreams has
    // run), read by the walk; a table from elsewhere (a saved scan) holds
    // none and leaves StreamsKnown clear. Most records have none: they are
    // kept beside the table.
    std::vector<TNamedStream> Streams;
    std::vector<char16_t> StreamNames;
    bool StreamsKnown = false;

    std::int32_t Count() const { return static_cast<std::int32_t>(Items.size()); }
    void Add(std::u16string_view name, std::uint8_t kind, std::int64_t id, std::int64_t baseId, TRecordInfo info);
    // Room for this many more entries and a usual length of name each.
    void Reserve(std::size_t entries);
    void Reverse();
    // Appends part's entries and empties part, which keeps its room.
    void Append(TFileIDs &part);
    // Index of the entry with this ID, -1 when there is none.
    std::int32_t FindIndex(std::int32_t id) const;
    void BuildPaths();
    void TrimNames();
    // Orders Streams by base record and joins the pieces of a stream that
    // lie in several records.
    void FinishStreams();
    // The streams of a base record, by name (after FinishStreams).
    std::span<const TNamedStream> StreamsOf(std::int64_t baseID) const;
    // Keeps a stream's piece: its name (at most 255 units, as NTFS has them).
    TNamedStream &AddStream(std::int64_t baseID, std::u16string_view name);
    std::u16string_view StreamName(const TNamedStream &s) const {
        return {StreamNames.data() + s.NameOffset, s.NameLength};
    }

    // The entry's name: without its leading "\" once TrimNames has run. It
    // ends at the first NUL the stored name holds, as listings show it;
    // WholeName goes on to the stored name's end.
    std::u16string_view Name(std::int32_t i) const;
    std::u16string_view WholeName(std::int32_t i) const;
    // The name as Add was given it: its leading "\" and any NUL kept.
    std::u16string_view WholeRawName(std::int32_t i) const {
        const TFileID &e = Items[static_cast<std::size_t>(i)];
        const std::size_t length = e.CutAtNul ? NameStore[e.NameOffset - 1] : e.NameLength;
        return {NameStore.data() + e.NameOffset, length};
    }
    // The full path below the volume root, each component preceded by "\".
    std::u16string Path(std::int32_t i) const;
    void AppendPathUtf8(std::int32_t i, std::string &out) const;
    // Makes every folder's UTF-8 path now, so that AppendPathUtf8 afterwards
    // only reads and may run on several threads at once.
    void PrepareFolderPaths() const;
    // Hints that entry i's path will be asked for soon: stage 0 fetches the
    // entry, stage 1 (once stage 0 had time to arrive) its name and where its
    // folder's path is kept, stage 2 that path. Listings of files in size
    // order jump all over the table.
    void PrefetchPath(std::int32_t i, int stage) const;

    // The name as paths are made of it: with its leading "\" (a path is
    // the raw names of its chain, top first).
    std::u16string_view RawName(std::int32_t i) const {
        const TFileID &e = Items[static_cast<std::size_t>(i)];
        return {NameStore.data() + e.NameOffset, e.NameLength};
    }

private:
    // Entries from the top of the path down to i; false when the chain loops.
    bool PathChain(std::int32_t i, std::vector<std::int32_t> &chain) const;
    // UTF-8 paths of the folders asked for, made once: a listing asks for the
    // path of every file, and files share few folders. False when the
    // folder's path cannot stand for a prefix (a loop, or cut for depth) or
    // is not kept (past the budget of kept paths).
    bool CachedFolderPath(std::int32_t i, std::string_view &text) const;
    // The text of a folder path slot (2 and up).
    std::string_view FolderText(std::int32_t slot) const;
    // Keeps a folder's path; its slot, or 1 when it is not kept.
    std::int32_t KeepFolderPath(std::string_view path, std::uint32_t depth) const;
    void ForgetFolderPaths() const;
    struct TSpan {
        std::uint64_t Offset; // block number times the block size, plus the place in the block
        std::uint32_t Length;
        std::uint32_t Depth; // names in the path
    };
    // By folder: 0 unknown, 1 not cacheable, k+2: folderSpans_[k]; let go
    // once every entry holds its ParentPathSlot.
    mutable std::vector<std::int32_t> folderSlot_;
    mutable std::vector<TSpan> folderSpans_; // into folderBlocks_
    mutable std::vector<std::string> folderBlocks_;
    mutable std::size_t folderTextSize_ = 0;
    // Every entry's ParentPathSlot is set (PrepareFolderPaths ran).
    mutable bool parentSlotsSet_ = false;
};
