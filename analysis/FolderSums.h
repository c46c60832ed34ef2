// The folders of a scanned volume: one row per folder with the sums of the
// files in it and of its whole subtree, and the children of every folder.
#pragma once

#include "volume/FileIDs.h"

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

struct TDirTotals {
    std::int32_t FileIndex = 0;
    std::int64_t ID = 0;
    std::int64_t RealSizeFiles = 0;
    std::int64_t AllocatedSizeFiles = 0;
    std::int64_t UsedSizeFiles = 0;
    std::int64_t RealSizeSubdirs = 0;
    std::int64_t AllocatedSizeSubdirs = 0;
    std::int64_t UsedSizeSubdirs = 0;
    // Files and directories in the subtree below this one (itself left out),
    // each record once, as the sums count them.
    std::int32_t Files = 0;
    std::int32_t Folders = 0;
};

class TFolderSums {
public:
    // The steps, in their order; each builds on the ones before it. Make
    // gives the root, $Extend and the base record of every other directory a
    // row, in ascending record number, all sums 0; the table must outlive
    // the rows.
    void Make(TFileIDs &table);
    // Adds every entry that is no directory to its parent's row (an
    // allocated size that is not whole clusters counts, and stays, as 0) and
    // files every entry under its parent folder.
    void AddFiles(std::int32_t clusterSize);
    // The subtree sums and counts of every folder below the root.
    void RollUp();
    // The rows largest subtree first; every lookup follows them.
    void SortBySize();
    // Forgets every row and the table; the memory goes too.
    void Clear();
    // The entries a filter hides (one flag per entry, empty for none): set
    // before Make, they get no row, are filed under no folder and add to no
    // sum. Clear forgets them.
    void Hide(std::vector<std::uint8_t> hidden) { hidden_ = std::move(hidden); }
    bool Filtered() const { return !hidden_.empty(); }
    bool Hidden(std::int32_t entry) const {
        return entry >= 0 && static_cast<std::size_t>(entry) < hidden_.size() &&
               hidden_[static_cast<std::size_t>(entry)] != 0;
    }

    const std::vector<TDirTotals> &Rows() const { return rows_; }
    std::int32_t FolderOf(std::int32_t entry) const {
        return entry >= 0 && static_cast<std::size_t>(entry) < folderOf_.size()
                   ? folderOf_[static_cast<std::size_t>(entry)]
                   : -1;
    }
    std::int32_t RowOfID(std::int64_t id) const;
    std::span<const std::int32_t> ChildrenOf(std::int32_t row) const;

private:
    TFileIDs *table_ = nullptr;
    std::vector<TDirTotals> rows_;
    // folderOf_ by entry: the entry's row, -1 for none. The children are
    // kept by folder number, a folder's row before the size sort:
    // numberOf_ by row, childStart_ by number into children_, which holds
    // the entries grouped by their folder.
    std::vector<std::int32_t> folderOf_;
    std::vector<std::int32_t> numberOf_;
    std::vector<std::int32_t> childStart_;
    std::vector<std::int32_t> children_;
    std::vector<std::uint8_t> hidden_;

    // The row of a parent's record number.
    class TRowOfParent {
    public:
        explicit TRowOfParent(const TFolderSums &sums);
        std::int32_t operator()(std::int64_t id) const;

    private:
        const TFolderSums &sums_;
        std::vector<std::int32_t> byID_;
    };
    // Whether entry i is filed under its parent folder.
    bool Filed(std::size_t i) const;
    void FileChildren(const std::vector<std::int32_t> &filedUnder);
    bool RootStandsFirst(std::int32_t root) const;
    // The rows' subfolders: sub holds rows, grouped by parent row from
    // start[row] on.
    std::vector<std::int32_t> SubfolderIndex(std::vector<std::int32_t> &start) const;
};
