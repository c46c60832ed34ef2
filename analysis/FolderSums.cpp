// The folder steps of a scan: one row per folder, the sums of the files in
// it, the children of every folder, the sums of every subtree and the rows
// in size order.
#include "FolderSums.h"

#include "ntfs/Layout.h"

#include "RankSort.h"

#include <limits>
#include <utility>

namespace {

// Sums on a damaged volume may exceed 64 bits; they wrap instead of being
// undefined.
inline void AddWrapping(std::int64_t &to, std::int64_t value) {
    to = static_cast<std::int64_t>(static_cast<std::uint64_t>(to) + static_cast<std::uint64_t>(value));
}

// The three sums of from's subtree added to to's.
void AddSubtree(TDirTotals &to, const TDirTotals &from) {
    AddWrapping(to.RealSizeSubdirs, from.RealSizeSubdirs);
    AddWrapping(to.AllocatedSizeSubdirs, from.AllocatedSizeSubdirs);
    AddWrapping(to.UsedSizeSubdirs, from.UsedSizeSubdirs);
}

} // namespace

std::int32_t TFolderSums::RowOfID(std::int64_t id) const {
    if (!table_ || id < 0 || id > std::numeric_limits<std::int32_t>::max()) return -1;
    return FolderOf(table_->FindIndex(static_cast<std::int32_t>(id)));
}

std::span<const std::int32_t> TFolderSums::ChildrenOf(std::int32_t row) const {
    if (row < 0 || static_cast<std::size_t>(row) >= numberOf_.size() || childStart_.empty()) return {};
    const auto k = static_cast<std::size_t>(numberOf_[static_cast<std::size_t>(row)]);
    const auto from = static_cast<std::size_t>(childStart_[k]), to = static_cast<std::size_t>(childStart_[k + 1]);
    return std::span<const std::int32_t>(children_).subspan(from, to - from);
}

void TFolderSums::Clear() {
    table_ = nullptr;
    // Swapped out, not cleared: the memory goes too.
    std::vector<TDirTotals>().swap(rows_);
    std::vector<std::int32_t>().swap(folderOf_);
    std::vector<std::int32_t>().swap(numberOf_);
    std::vector<std::int32_t>().swap(childStart_);
    std::vector<std::int32_t>().swap(children_);
    std::vector<std::uint8_t>().swap(hidden_);
}

void TFolderSums::Make(TFileIDs &table) {
    table_ = &table;
    rows_.clear();
    childStart_.clear();
    children_.clear();
    numberOf_.clear();
    const std::int32_t count = table.Count();
    // The rows' entries are gathered first, in one pass over the table: room
    // for a row per entry would double the peak memory of a large volume for
    // a moment. An entry may give two rows (the root is a directory too).
    std::vector<std::int32_t> entries;
    for (std::int32_t i = 0; i < count; ++i) {
        const TFileID &e = table.Items[static_cast<std::size_t>(i)];
        if (e.ID != ntfs::sysrecord::Root && Hidden(i)) continue;
        if (e.ID == ntfs::sysrecord::Root || e.ID == ntfs::sysrecord::Extend) entries.push_back(i);
        if (e.Kind == KIND_DIRECTORY && e.BaseID == e.ID) entries.push_back(~i);
    }
    rows_.reserve(entries.size());
    folderOf_.assign(static_cast<std::size_t>(count), -1);
    for (const std::int32_t k : entries) {
        // ~i marks the directory row, whose ID is the entry's base record.
        const std::int32_t i = k < 0 ? ~k : k;
        const TFileID &e = table.Items[static_cast<std::size_t>(i)];
        std::int32_t &row = folderOf_[static_cast<std::size_t>(i)];
        if (row < 0) row = static_cast<std::int32_t>(rows_.size());
        TDirTotals &d = rows_.emplace_back();
        d.FileIndex = i;
        d.ID = k < 0 ? e.BaseID : e.ID;
    }
    rows_.shrink_to_fit(); // a scan before may have left more room
    numberOf_.resize(rows_.size());
    for (std::size_t r = 0; r < rows_.size(); ++r) numberOf_[r] = static_cast<std::int32_t>(r);
}

TFolderSums::TRowOfParent::TRowOfParent(const TFolderSums &sums) : sums_(sums), byID_(IndexByAscendingID(sums.rows_)) {}

std::int32_t TFolderSums::TRowOfParent::operator()(std::int64_t id) const {
    // Rows ascend by ID when the table came from a walk and the rows are not
    // sorted yet: the index by record number then answers at once.
    if (byID_.empty()) return sums_.RowOfID(id);
    return id >= 0 && id < static_cast<std::int64_t>(byID_.size()) ? byID_[static_cast<std::size_t>(id)] : -1;
}

bool TFolderSums::Filed(std::size_t i) const {
    // What a folder holds: base records only (an extension record belongs to
    // its base), and never the root, which is its own parent.
    const TFileID &e = table_->Items[i];
    return e.BaseID == e.ID && e.ID != ntfs::sysrecord::Root && (e.Kind != KIND_DIRECTORY || folderOf_[i] >= 0) &&
           !Hidden(static_cast<std::int32_t>(i));
}

void TFolderSums::AddFiles(std::int32_t clusterSize) {
    if (!table_) return;
    // Without a cluster size (not an NTFS volume) there is nothing to test
    // the allocated sizes against; they are kept as read.
    const std::int64_t cluster = clusterSize;
    const TRowOfParent rowOfParent(*this);
    // The folder (by number) each entry is filed under, -1 for none.
    std::vector<std::int32_t> filedUnder(table_->Items.size(), -1);
    childStart_.assign(rows_.size() + 1, 0);
    for (std::size_t i = 0; i < filedUnder.size(); ++i) {
        TFileID &e = table_->Items[i];
        const std::int32_t p = rowOfParent(e.ParentID);
        if (p >= 0 && Filed(i)) {
            filedUnder[i] = numberOf_[static_cast<std::size_t>(p)];
            ++childStart_[static_cast<std::size_t>(filedUnder[i]) + 1];
        }
        if (e.Kind == KIND_DIRECTORY) continue;
        if (cluster > 0 && e.AllocatedSize % cluster != 0) e.AllocatedSize = 0;
        // A parent without a row (a damaged volume) takes nothing, nor do
        // the entries a filter hides.
        if (p < 0 || Hidden(static_cast<std::int32_t>(i))) continue;
        TDirTotals &d = rows_[static_cast<std::size_t>(p)];
        AddWrapping(d.RealSizeFiles, e.RealSize);
        AddWrapping(d.AllocatedSizeFiles, e.AllocatedSize);
        AddWrapping(d.UsedSizeFiles, e.UsedSize);
        // An extension record adds to its base's sizes, but is no file of its
        // own; the root and $Extend are counted as the folders they are.
        if (e.BaseID == e.ID && e.ID != ntfs::sysrecord::Root && e.ID != ntfs::sysrecord::Extend) ++d.Files;
    }
    FileChildren(filedUnder);
}

void TFolderSums::FileChildren(const std::vector<std::int32_t> &filedUnder) {
    for (std::size_t k = 0; k + 1 < childStart_.size(); ++k) childStart_[k + 1] += childStart_[k];
    children_.resize(static_cast<std::size_t>(childStart_.back()));
    std::vector<std::int32_t> fill(childStart_.begin(), childStart_.end() - 1);
    for (std::size_t i = 0; i < filedUnder.size(); ++i)
        if (filedUnder[i] >= 0)
            children_[static_cast<std::size_t>(fill[static_cast<std::size_t>(filedUnder[i])]++)] =
                static_cast<std::int32_t>(i);
}

bool TFolderSums::RootStandsFirst(std::int32_t root) const {
    // Only the root can stand for the whole tree, and only when no other
    // folder names a parent below the root's: ordered by parent, that folder
    // would come first, and the sums are then left as they are.
    auto parentOf = [this](std::size_t r) {
        return table_->Items[static_cast<std::size_t>(rows_[r].FileIndex)].ParentID;
    };
    const std::int64_t rootParent = parentOf(static_cast<std::size_t>(root));
    for (std::size_t r = 0; r < rows_.size(); ++r) {
        if (static_cast<std::int32_t>(r) == root) continue;
        const std::int64_t p = parentOf(r);
        if (p < rootParent || (p == rootParent && root != 0)) return false;
    }
    return true;
}

std::vector<std::int32_t> TFolderSums::SubfolderIndex(std::vector<std::int32_t> &start) const {
    // The folders among the children, by the rows alone: a folder is filed
    // under the row of its parent, as the children index has it.
    const std::size_t n = rows_.size();
    const TRowOfParent rowOfParent(*this);
    std::vector<std::int32_t> up(n, -1);
    start.assign(n + 1, 0);
    for (std::size_t r = 0; r < n; ++r) {
        const auto i = static_cast<std::size_t>(rows_[r].FileIndex);
        if (folderOf_[i] != static_cast<std::int32_t>(r) || !Filed(i)) continue;
        up[r] = rowOfParent(table_->Items[i].ParentID);
        if (up[r] >= 0) ++start[static_cast<std::size_t>(up[r]) + 1];
    }
    for (std::size_t r = 0; r < n; ++r) start[r + 1] += start[r];
    std::vector<std::int32_t> sub(static_cast<std::size_t>(start[n])), fill(start.begin(), start.end() - 1);
    for (std::size_t r = 0; r < n; ++r)
        if (up[r] >= 0)
            sub[static_cast<std::size_t>(fill[static_cast<std::size_t>(up[r])]++)] = static_cast<std::int32_t>(r);
    return sub;
}

void TFolderSums::RollUp() {
    const std::int32_t root = RowOfID(ntfs::sysrecord::Root);
    if (root < 0 || !RootStandsFirst(root)) return;
    std::vector<std::int32_t> start;
    const std::vector<std::int32_t> sub = SubfolderIndex(start);
    // Depth-first with an explicit stack: a crafted volume can nest
    // directories deeper than the thread's stack would allow. Each row is
    // entered at most once.
    struct TFrame {
        std::int32_t Row, Next;
    };
    std::vector<bool> entered(rows_.size(), false);
    std::vector<TFrame> stack;
    auto enter = [&](std::int32_t row) {
        entered[static_cast<std::size_t>(row)] = true;
        stack.push_back({row, start[static_cast<std::size_t>(row)]});
    };
    enter(root);
    while (!stack.empty()) {
        TFrame &f = stack.back();
        if (f.Next < start[static_cast<std::size_t>(f.Row) + 1]) {
            const std::int32_t row = sub[static_cast<std::size_t>(f.Next++)];
            if (!entered[static_cast<std::size_t>(row)]) enter(row); // invalidates f
            continue;
        }
        TDirTotals &r = rows_[static_cast<std::size_t>(f.Row)];
        AddWrapping(r.RealSizeSubdirs, r.RealSizeFiles);
        AddWrapping(r.AllocatedSizeSubdirs, r.AllocatedSizeFiles);
        AddWrapping(r.UsedSizeSubdirs, r.UsedSizeFiles);
        stack.pop_back();
        if (stack.empty()) break;
        TDirTotals &p = rows_[static_cast<std::size_t>(stack.back().Row)];
        AddSubtree(p, r);
        p.Files += r.Files;
        p.Folders += r.Folders + 1;
    }
}

void TFolderSums::SortBySize() {
    const std::int32_t n = static_cast<std::int32_t>(rows_.size());
    // The rows an entry names, to find again after they moved.
    std::vector<std::int32_t> named(rows_.size());
    for (std::size_t r = 0; r < rows_.size(); ++r)
        named[r] = folderOf_[static_cast<std::size_t>(rows_[r].FileIndex)] == static_cast<std::int32_t>(r);
    QuickSortWith(
        0, n - 1,
        [this](std::int32_t a, std::int32_t b) {
            const std::int64_t sa = rows_[static_cast<std::size_t>(a)].RealSizeSubdirs;
            const std::int64_t sb = rows_[static_cast<std::size_t>(b)].RealSizeSubdirs;
            return sa < sb ? 1 : sa > sb ? -1 : 0;
        },
        [this, &named](std::int32_t a, std::int32_t b) {
            const auto x = static_cast<std::size_t>(a), y = static_cast<std::size_t>(b);
            std::swap(rows_[x], rows_[y]);
            std::swap(numberOf_[x], numberOf_[y]);
            std::swap(named[x], named[y]);
        },
        [] {});
    for (std::size_t r = 0; r < rows_.size(); ++r)
        if (named[r]) folderOf_[static_cast<std::size_t>(rows_[r].FileIndex)] = static_cast<std::int32_t>(r);
}
