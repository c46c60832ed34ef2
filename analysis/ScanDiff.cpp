/*
 * Matches the entries of two scans of one volume and turns the differences into sorted rows, or
 * into one set of old sums per entry of the newer scan, and writes such rows as csv or as a
 * listing. CompareScans wraps each analysis in a TSide, which gathers and sorts its entries; a
 * matcher then walks both sides in step and reports leftovers and pairs to a TComparison, which
 * appends the rows. CompareEntries gives the path matcher a smaller receiver with the same three
 * methods, but walks the tables itself when sequence numbers can be used. The sides hold
 * references, so both analyses must stay alive while a comparison runs.
 */
#include "ScanDiff.h"

#include "ExportText.h"

#include "platform/Utf.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <utility>

namespace {

// Subtracts as unsigned because signed overflow is undefined: the lowest 64-bit value minus 1
// wraps to the highest instead.
std::int64_t WrappingDifference(std::int64_t to, std::int64_t from) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(to) - static_cast<std::uint64_t>(from));
}

// Unsigned, so that the lowest 64-bit value has a magnitude too: 2^63, which no signed 64-bit
// number can hold.
std::uint64_t Magnitude(std::int64_t x) {
    return x < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(x) : static_cast<std::uint64_t>(x);
}

// One side of the comparison: the entries compared and what is read of them.
class TSide {
public:
    // The analysis must have a table, which is dereferenced here unchecked; CompareScans and
    // CompareEntries test for it first. byID_ is built from t_, so t_ has to stay declared before
    // it.
    TSide(const TVolumeAnalysis &analysis, bool files, const std::string &drive)
        : a_(analysis), t_(*analysis.FileIDs()), drive_(drive), byID_(IndexByAscendingID(t_.Items)) {
        Collect(files);
        // Needed for files alone, as a folder's sums come from its row. The folding looks up base
        // records through byID_.
        if (files) FoldExtensions();
    }

    // The folders (their rows' entries) and, with files, the files filed
    // under them, by ascending record number.
    const std::vector<std::int32_t> &Items() const { return items_; }
    const TFileID &Entry(std::int32_t i) const { return t_.Items[static_cast<std::size_t>(i)]; }
    bool IsFolder(std::int32_t i) const { return a_.RowOfEntry(i) >= 0; }
    // Asked for only when matching by reference, which both tables' SequencesKnown must allow.
    std::uint16_t Sequence(std::int32_t i) const { return t_.Details[static_cast<std::size_t>(i)].Sequence; }
    bool SequencesKnown() const { return t_.SequencesKnown; }

    // A folder's subtree sums as the scan made them; a file's own sizes.
    TDiffSums Sums(std::int32_t i) const {
        if (const std::int32_t row = a_.RowOfEntry(i); row >= 0) {
            const TDirTotals &d = a_.Dirs()[static_cast<std::size_t>(row)];
            return {d.RealSizeSubdirs, d.AllocatedSizeSubdirs, d.UsedSizeSubdirs, d.Files, d.Folders};
        }
        const TFileID &e = Entry(i);
        TDiffSums s{e.RealSize, e.AllocatedSize, e.UsedSize, 0, 0};
        // An extension record's sizes are its base record's.
        auto it = std::lower_bound(folded_.begin(), folded_.end(), i,
                                   [](const TFolded &f, std::int32_t base) { return f.Base < base; });
        // Extension records of one base lie next to each other: with bases 4, 7, 7, 9 and i = 7
        // the search stops at the second and the loop adds the second and third.
        for (; it != folded_.end() && it->Base == i; ++it) {
            s.Real += it->Real;
            s.Allocated += it->Allocated;
            s.Used += it->Used;
        }
        return s;
    }

    // "C:\dir\name"; the root "C:\".
    std::string PathOf(std::int32_t i) const {
        std::string path = drive_;
        // The root alone gets its backslash here; for other entries the table's path follows the
        // drive with nothing put between.
        if (Entry(i).ID == ntfs::sysrecord::Root) return path + "\\";
        platform::AppendWtf8(t_.Path(i), path);
        return path;
    }

    // Whether entry i here and entry j there have other names or folders.
    bool Moved(std::int32_t i, const TSide &there, std::int32_t j) const {
        // A move is another parent number or another name; a change of size plays no part.
        const TFileID &e = Entry(i), &f = there.Entry(j);
        if (e.ParentID != f.ParentID || t_.WholeName(i) != there.t_.WholeName(j)) return true;
        // The same folder number may be another folder by now.
        const std::int32_t p = EntryOfID(e.ParentID), q = there.EntryOfID(f.ParentID);
        // If folder 40 had sequence 3 and now has 4, its number was reused, so a file still naming
        // parent 40 has moved. When either side lacks the parent's entry, the number and name
        // tested above decide.
        return p >= 0 && q >= 0 && Sequence(p) != there.Sequence(q);
    }

private:
    struct TFolded {
        // The base record's entry index, not its record number, so that Sums can search by the
        // index it is given.
        std::int32_t Base;
        std::int64_t Real, Allocated, Used;
    };
    const TVolumeAnalysis &a_;
    const TFileIDs &t_;
    std::string drive_;
    // Entry index by record number. When it is empty, EntryOfID asks the table instead.
    std::vector<std::int32_t> byID_;
    std::vector<std::int32_t> items_;
    // Sorted by Base, which the binary search in Sums relies on; stays empty when only folders are
    // compared.
    std::vector<TFolded> folded_;

    // Gives a negative index for a number out of range, so callers test the result before using
    // it. The range check before the cast matters: 2^32 + 5 would otherwise be cut to 5 and find
    // an unrelated record.
    std::int32_t EntryOfID(std::int64_t id) const {
        if (!byID_.empty()) return id >= 0 && id < static_cast<std::int64_t>(byID_.size()) ? byID_[id] : -1;
        return id >= 0 && id <= std::numeric_limits<std::int32_t>::max() ? t_.FindIndex(static_cast<std::int32_t>(id))
                                                                         : -1;
    }

    void Collect(bool files) {
        const auto rows = static_cast<std::int32_t>(a_.Dirs().size());
        for (std::int32_t r = 0; r < rows; ++r) {
            const std::int32_t e = a_.EntryOfRow(r);
            // The root has a second row; the one its entry names holds the sums.
            if (a_.RowOfEntry(e) == r) items_.push_back(e);
            if (!files) continue;
            // Subfolders are passed over because they come in through their own rows; taking them
            // here would list them twice.
            for (const std::int32_t c : a_.Children(r))
                if (!IsFolder(c)) items_.push_back(c);
        }
        // MatchByReference needs ascending record numbers. The entry index settles ties, so
        // entries sharing a number have a definite order and pair up the same way on every run.
        std::sort(items_.begin(), items_.end(), [this](std::int32_t x, std::int32_t y) {
            const std::int64_t a = Entry(x).ID, b = Entry(y).ID;
            return a != b ? a < b : x < y;
        });
    }

    void FoldExtensions() {
        for (const TFileID &e : t_.Items) {
            // A record that names itself as its base is no extension and already counts with its
            // own sizes.
            if (e.BaseID == e.ID) continue;
            const std::int32_t base = EntryOfID(e.BaseID);
            // An extension whose base has no entry is dropped, as there is no file to add its
            // sizes to.
            if (base >= 0) folded_.push_back({base, e.RealSize, e.AllocatedSize, e.UsedSize});
        }
        // The order among equal bases is left open, since their sizes are merely added up.
        std::sort(folded_.begin(), folded_.end(), [](const TFolded &x, const TFolded &y) { return x.Base < y.Base; });
    }
};

// Receives what a matcher finds and writes the rows. Removed, Added and Both are the methods the
// matcher templates call, so another receiver has to offer the same three.
class TComparison {
public:
    TComparison(const TSide &older, const TSide &newer, bool files, TScanDiff &diff)
        : old_(older), new_(newer), files_(files), diff_(diff) {}

    // New stays 0, so the change is the whole old size negated: a removed file of 500 bytes shows
    // -500.
    void Removed(std::int32_t i) {
        if (!Listed(old_, i)) return;
        TDiffRow &r = Add(old_, i, TDiffStatus::Removed);
        r.Old = old_.Sums(i);
    }
    void Added(std::int32_t j) {
        if (!Listed(new_, j)) return;
        TDiffRow &r = Add(new_, j, TDiffStatus::Added);
        r.New = new_.Sums(j);
    }
    // The same file on both sides; moved tells whether it has another name or folder.
    void Both(std::int32_t i, std::int32_t j, bool moved) {
        // A folder's subtree sums and a file's own sizes do not compare, so an entry that changed
        // kind becomes two rows, one removed and one added.
        if (old_.IsFolder(i) != new_.IsFolder(j)) {
            Removed(i);
            Added(j);
            return;
        }
        // Both entries are of one kind by now, so asking one side is enough.
        if (!Listed(new_, j)) return;
        const TDiffSums before = old_.Sums(i), after = new_.Sums(j);
        // The counts are compared too: a folder that gained one empty file goes from, say, 3 files
        // to 4 and is listed although its sizes are equal.
        if (before == after && !moved) return;
        // A move takes precedence over a change of size; the sums still show both. The row carries
        // the new path.
        TDiffRow &r = Add(new_, j, moved ? TDiffStatus::Moved : TDiffStatus::Changed);
        r.Old = before;
        r.New = after;
    }

private:
    const TSide &old_, &new_;
    bool files_;
    TScanDiff &diff_;

    bool Listed(const TSide &side, std::int32_t i) const { return files_ || side.IsFolder(i); }

    // The reference points into the Rows vector and the next Add may invalidate it, so callers
    // fill in their sums at once.
    TDiffRow &Add(const TSide &side, std::int32_t i, TDiffStatus status) {
        TDiffRow &r = diff_.Rows.emplace_back();
        r.Path = side.PathOf(i);
        r.Status = status;
        r.IsDirectory = side.IsFolder(i);
        return r;
    }
};

// Walks both sides' entries by record number: the same number with the
// same sequence number is the same file.
template <class Compare> void MatchByReference(const TSide &older, const TSide &newer, Compare &compare) {
    // Both lists must ascend by record number. Old 5, 7 against new 7, 9 gives 5 removed, 7 on
    // both sides and 9 added.
    const std::vector<std::int32_t> &a = older.Items(), &b = newer.Items();
    std::size_t x = 0, y = 0;
    while (x < a.size() || y < b.size()) {
        // A side that has run out counts as the highest number, so the other side's remaining
        // entries all compare lower and are used up.
        const std::int64_t ida = x < a.size() ? older.Entry(a[x]).ID : std::numeric_limits<std::int64_t>::max();
        const std::int64_t idb = y < b.size() ? newer.Entry(b[y]).ID : std::numeric_limits<std::int64_t>::max();
        if (ida < idb) {
            compare.Removed(a[x++]);
        } else if (idb < ida) {
            compare.Added(b[y++]);
        } else if (older.Sequence(a[x]) != newer.Sequence(b[y])) {
            // The number was given to another file in between, so both entries are used up without
            // being paired.
            compare.Removed(a[x++]);
            compare.Added(b[y++]);
        } else {
            compare.Both(a[x], b[y], older.Moved(a[x], newer, b[y]));
            ++x;
            ++y;
        }
    }
}

// Without sequence numbers an entry is known by its path alone.
template <class Compare> void MatchByPath(const TSide &older, const TSide &newer, Compare &compare) {
    auto byPath = [](const TSide &side) {
        std::vector<std::pair<std::string, std::int32_t>> paths;
        paths.reserve(side.Items().size());
        for (const std::int32_t i : side.Items()) paths.emplace_back(side.PathOf(i), i);
        // Equal paths fall back to the entry index, which keeps their pairing definite.
        std::sort(paths.begin(), paths.end());
        return paths;
    };
    const auto a = byPath(older), b = byPath(newer);
    std::size_t x = 0, y = 0;
    while (x < a.size() || y < b.size()) {
        // The end of b is tested before b[y] is read, and the next branch tests the end of a in
        // the same way; the order of these conditions keeps both reads in range.
        if (y == b.size() || (x < a.size() && a[x].first < b[y].first)) {
            compare.Removed(a[x++].second);
        } else if (x == a.size() || b[y].first < a[x].first) {
            compare.Added(b[y++].second);
        } else {
            // Entries pair here by having the same path, so moved is false; a renamed file shows
            // up as one removal and one addition.
            compare.Both(a[x++].second, b[y++].second, false);
        }
    }
}

// Sorts by size of change whatever its sign: 900 bytes removed come before 500 added. The path
// settles full ties, so the order does not hang on how the entries were matched.
void SortRows(std::vector<TDiffRow> &rows) {
    std::sort(rows.begin(), rows.end(), [](const TDiffRow &x, const TDiffRow &y) {
        const std::uint64_t kx[] = {Magnitude(x.RealChange()), Magnitude(x.AllocatedChange()),
                                    Magnitude(x.UsedChange())};
        const std::uint64_t ky[] = {Magnitude(y.RealChange()), Magnitude(y.AllocatedChange()),
                                    Magnitude(y.UsedChange())};
        for (int k = 0; k < 3; ++k)
            if (kx[k] != ky[k]) return kx[k] > ky[k];
        return x.Path < y.Path;
    });
}

} // namespace

const char *DiffStatusText(TDiffStatus status) {
    switch (status) {
    case TDiffStatus::Added: return "added";
    case TDiffStatus::Removed: return "removed";
    case TDiffStatus::Moved: return "moved";
    default: return "changed";
    }
}

std::int64_t TDiffRow::RealChange() const { return WrappingDifference(New.Real, Old.Real); }
std::int64_t TDiffRow::AllocatedChange() const { return WrappingDifference(New.Allocated, Old.Allocated); }
std::int64_t TDiffRow::UsedChange() const { return WrappingDifference(New.Used, Old.Used); }

TScanDiff CompareScans(const TVolumeAnalysis &older, const TVolumeAnalysis &newer, bool files,
                       const std::string &drive) {
    TScanDiff diff;
    // A scan without a table gives an empty result, which looks the same as two scans with no
    // differences.
    if (!older.FileIDs() || !newer.FileIDs()) return diff;
    const TSide a(older, files, drive), b(newer, files, drive);
    TComparison compare(a, b, files, diff);
    // One side without sequence numbers is enough, as the other's would have nothing to be
    // compared with.
    diff.MatchedByPath = !a.SequencesKnown() || !b.SequencesKnown();
    if (diff.MatchedByPath) MatchByPath(a, b, compare);
    else
        MatchByReference(a, b, compare);
    // Done last, because the matchers report in record or path order.
    SortRows(diff.Rows);
    return diff;
}

namespace {

// The order real, allocated, used is shared by both caption arrays and the arrays in AppendSums,
// where k picks the size; change them together.
const char *const kSumNames[] = {"real", "allocated", "used"};
const char *const kSumCaptions[] = {"Real Size", "Allocated Size", "Used Size"};

// Hands put the old value, the new value and the change of size k, in that order. The flag is true
// for the change alone, so that a writer can give it a sign.
void AppendSums(const TDiffRow &r, int k, const std::function<void(std::int64_t, bool)> &put) {
    const std::int64_t olds[] = {r.Old.Real, r.Old.Allocated, r.Old.Used};
    const std::int64_t news[] = {r.New.Real, r.New.Allocated, r.New.Used};
    const std::int64_t changes[] = {r.RealChange(), r.AllocatedChange(), r.UsedChange()};
    put(olds[k], false);
    put(news[k], false);
    put(changes[k], true);
}

} // namespace

void AppendDiffCsv(const TScanDiff &diff, std::string &out) {
    out.append("path,status");
    // Nine columns, from subtree_real_size_old to subtree_used_size_change, nested in the order in
    // which AppendSums delivers the values.
    for (const char *name : kSumNames)
        for (const char *what : {"old", "new", "change"})
            out.append(",subtree_").append(name).append("_size_").append(what);
    out.append(",files_change,folders_change\r\n");
    for (const TDiffRow &r : diff.Rows) {
        AppendCsvName(r.Path, out);
        out.push_back(',');
        out.append(DiffStatusText(r.Status));
        for (int k = 0; k < 3; ++k)
            AppendSums(r, k, [&out](std::int64_t value, bool) {
                // The flag is ignored: a change is written as a plain number, without a plus sign.
                out.push_back(',');
                AppendDecimal(value, out);
            });
        out.push_back(',');
        AppendDecimal(r.FilesChange(), out);
        out.push_back(',');
        AppendDecimal(r.FoldersChange(), out);
        out.append("\r\n");
    }
}

// Writes the sign itself and passes on the magnitude, so that unit scaling and number format work
// on a value that is not negative. Zero gets no sign.
void AppendSignedSize(std::int64_t change, char unit, const TNumberFormat &format, std::string &out) {
    if (change > 0) out.push_back('+');
    if (change < 0) out.push_back('-');
    const std::uint64_t m = Magnitude(change);
    // Only the lowest 64-bit value is affected by the limit: its magnitude 2^63 does not fit and
    // is written as 2^63 - 1.
    AppendSizeText(static_cast<std::int64_t>(std::min<std::uint64_t>(m, std::numeric_limits<std::int64_t>::max())),
                   unit, format, out);
}

namespace {

// Adds just the plus; a negative number goes to AppendDecimal with its sign still on it.
void AppendSignedCount(std::int64_t change, std::string &out) {
    if (change > 0) out.push_back('+');
    AppendDecimal(change, out);
}

} // namespace

void AppendDiffListing(const TScanDiff &diff, char unit, const TNumberFormat &format, std::string &out) {
    out.append("\"Path\";\"Status\"");
    // Captions such as "Real Size (+Subdirs, Old)", in the same nesting as the values below.
    for (const char *caption : kSumCaptions)
        for (const char *what : {"Old", "New", "Change"})
            out.append(";\"").append(caption).append(" (+Subdirs, ").append(what).append(")\"");
    out.append(";\"Files (Change)\";\"Folders (Change)\"\r\n");
    for (const TDiffRow &r : diff.Rows) {
        out.push_back('"');
        out.append(r.Path);
        out.append("\";");
        out.append(DiffStatusText(r.Status));
        for (int k = 0; k < 3; ++k)
            AppendSums(r, k, [&](std::int64_t value, bool change) {
                out.push_back(';');
                // Old and new sizes are written as plain sizes, only the change through the signed
                // form.
                if (change) AppendSignedSize(value, unit, format, out);
                else
                    AppendSizeText(value, unit, format, out);
            });
        out.push_back(';');
        AppendSignedCount(r.FilesChange(), out);
        out.push_back(';');
        AppendSignedCount(r.FoldersChange(), out);
        out.append("\r\n");
    }
}

// Unlike TSide::Sums, this leaves out the sizes of a file's extension records, which have entries
// of their own. k must be a valid index, and for a file the analysis must have its table.
TDiffSums EntrySums(const TVolumeAnalysis &analysis, std::int32_t k) {
    if (const std::int32_t row = analysis.RowOfEntry(k); row >= 0) {
        const TDirTotals &d = analysis.Dirs()[static_cast<std::size_t>(row)];
        return {d.RealSizeSubdirs, d.AllocatedSizeSubdirs, d.UsedSizeSubdirs, d.Files, d.Folders};
    }
    const TFileID &e = analysis.FileIDs()->Items[static_cast<std::size_t>(k)];
    return {e.RealSize, e.AllocatedSize, e.UsedSize, 0, 0};
}

// The sizes wrap, while the counts are subtracted in 32 bits, which cannot overflow as long as
// neither count is negative.
TDiffSums SumsChange(const TDiffSums &older, const TDiffSums &newer) {
    return {WrappingDifference(newer.Real, older.Real), WrappingDifference(newer.Allocated, older.Allocated),
            WrappingDifference(newer.Used, older.Used), newer.Files - older.Files, newer.Folders - older.Folders};
}

namespace {

// Files take a file's sums, folders a folder's: an entry that changed kind
// starts from nothing.
void TakeOld(const TVolumeAnalysis &older, std::int32_t i, const TVolumeAnalysis &newer, std::int32_t j,
             TEntryBaseline &baseline) {
    if ((older.RowOfEntry(i) >= 0) == (newer.RowOfEntry(j) >= 0))
        baseline.Old[static_cast<std::size_t>(j)] = EntrySums(older, i);
}

// Every entry of the table by ascending record number.
std::vector<std::int32_t> EntriesByID(const TFileIDs &t) {
    std::vector<std::int32_t> order(t.Items.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = static_cast<std::int32_t>(k);
    // Compares numbers alone; the stable sort then keeps entries with equal numbers in table
    // order, so they pair up in that order.
    auto byID = [&t](std::int32_t x, std::int32_t y) {
        return t.Items[static_cast<std::size_t>(x)].ID < t.Items[static_cast<std::size_t>(y)].ID;
    };
    // A scan's table is mostly in record order already.
    if (!std::is_sorted(order.begin(), order.end(), byID)) std::stable_sort(order.begin(), order.end(), byID);
    return order;
}

// The path matching of CompareScans, taking the old sums of the entries on both sides.
struct TBaselineByPath {
    const TVolumeAnalysis &Older, &Newer;
    TEntryBaseline &Baseline;
    // Nothing to do for unmatched entries: a removed one has no slot in Baseline, which is indexed
    // by the newer scan, and an added one already holds 0.
    void Removed(std::int32_t) {}
    void Added(std::int32_t) {}
    void Both(std::int32_t i, std::int32_t j, bool) { TakeOld(Older, i, Newer, j, Baseline); }
};

} // namespace

TEntryBaseline CompareEntries(const TVolumeAnalysis &older, const TVolumeAnalysis &newer) {
    TEntryBaseline baseline;
    if (!older.FileIDs() || !newer.FileIDs()) return baseline;
    const TFileIDs &a = *older.FileIDs(), &b = *newer.FileIDs();
    // Zeros first, so an entry that finds no match, or one of the other kind, needs no further
    // handling.
    baseline.Old.assign(b.Items.size(), TDiffSums{});
    // Details is indexed by entry further down, so a table with fewer details than entries is also
    // matched by path rather than read past its end.
    baseline.MatchedByPath = !a.SequencesKnown || !b.SequencesKnown || a.Details.size() < a.Items.size() ||
                             b.Details.size() < b.Items.size();
    if (baseline.MatchedByPath) {
        // Files are included, as they need old sums as much as folders do.
        const TSide x(older, true, ""), y(newer, true, "");
        TBaselineByPath take{older, newer, baseline};
        MatchByPath(x, y, take);
        return baseline;
    }
    // Every record, extension records too: a listing shows them as rows.
    const std::vector<std::int32_t> p = EntriesByID(a), q = EntriesByID(b);
    // Ends as soon as one side runs out: old entries left over have no slot, and new ones left
    // over keep their 0.
    for (std::size_t x = 0, y = 0; x < p.size() && y < q.size();) {
        const TFileID &e = a.Items[static_cast<std::size_t>(p[x])], &f = b.Items[static_cast<std::size_t>(q[y])];
        // Steps past the lower number only: with 5 against 7 the older side moves on, and 7 gets
        // its chance to match.
        if (e.ID != f.ID) {
            (e.ID < f.ID ? x : y) += 1;
            continue;
        }
        // A differing sequence number means another file in the same record, so the new entry
        // keeps 0 and both sides move on.
        if (a.Details[static_cast<std::size_t>(p[x])].Sequence == b.Details[static_cast<std::size_t>(q[y])].Sequence)
            TakeOld(older, p[x], newer, q[y], baseline);
        ++x;
        ++y;
    }
    return baseline;
}
