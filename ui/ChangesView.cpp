/*
 * Reads an older scan or source beside the current one, compares the two and shows the differences
 * as rows in the grid. CompareWithSource fills a TComparison; Load takes it over, Show puts it in
 * the grid, SortBy reorders it and Left gives the listing its column widths back. One table,
 * kFields, ties each field to a grid column and serves display, sorting and export alike. The
 * comparison is immutable and shared, so rows already in the grid and functions from GrowthOf keep
 * theirs after Clear or another Load.
 */
#include "ChangesView.h"

#include "analysis/Headless.h"
#include "analysis/Listing.h"
#include "platform/drives/DriveTable.h"
#include "volume/NTFSQuery.h"

#include <QFontMetrics>

#include <algorithm>

namespace {

// The letters the older side took go back once it is read, whatever the outcome.
struct TLettersBack {
    std::vector<char> Letters;
    ~TLettersBack() { platform::RemoveDrives(Letters); }
};

// Scans the older side on drive letter and compares; false with why.
bool ReadAndCompare(char letter, const TVolumeAnalysis &current, const TCompareHooks &hooks, TComparison &out,
                    std::string &why) {
    // Local to this function, so the older volume is gone before the caller's TLettersBack removes
    // its letter.
    TVolumeAnalysis older;
    older.OrderFiles = false;
    older.Hooks.Progressed = hooks.Progressed;
    // Both captures are references, which hold because the hook lives in older itself and the scan
    // ends before this function does. Without a pump the answer is true, so the read runs on.
    older.Hooks.Pump = [&older, &hooks] {
        if (hooks.Percent && older.Volume()) hooks.Percent(older.Volume()->Progress);
        return !hooks.Pump || hooks.Pump();
    };
    if (!older.ChooseDrive(std::string(1, letter) + ":\\")) {
        why = older.FailureReason.empty() ? "cannot be opened as a volume" : older.FailureReason;
        return false;
    }
    ScanForExport(older);
    // An unfinished scan may mean that the user stopped it. The pump is asked once more, and if it
    // still says stop, why is left empty, which tells the caller of a cancel rather than a
    // failure.
    if (hooks.Pump && !older.ScanDone && !hooks.Pump()) {
        why.clear();
        return false;
    }
    if (!older.ScanDone || !older.FileIDs() || older.FileIDs()->Count() == 0) {
        why = "no file records could be read";
        return false;
    }
    // The last argument is the current drive without its backslash: "C:\" gives "C:".
    out.Diff = CompareScans(older, current, true, current.RootPath.substr(0, 2));
    out.Baseline = std::make_shared<const TEntryBaseline>(CompareEntries(older, current));
    return true;
}

} // namespace

bool CompareWithSource(const std::string &path, const TVolumeAnalysis &current, const TCompareHooks &hooks,
                       TComparison &out, std::string &why) {
    // The older side gets a letter of its own in the drive table while it is
    // read; the drive the window shows stays chosen.
    TLettersBack added{platform::AddSource(path, 0, &why)};
    // An empty list means nothing was added; the fallback text keeps this failure from looking
    // like a cancel, which is told by an empty why.
    if (added.Letters.empty()) {
        if (why.empty()) why = "cannot be opened";
        return false;
    }
    // Only the first letter is checked and read, though all that were added are given back.
    why = platform::DescribeProblem(added.Letters.front());
    if (!why.empty()) return false;
    // Set before the read, so out may be partly filled on failure; use it only when the result is
    // true.
    out.Older = path;
    return ReadAndCompare(added.Letters.front(), current, hooks, out, why);
}

namespace {

using TField = TChangesView::TField;

struct TFieldColumn {
    TField Field;
    TColumn Column;
    const char *Caption;
};

// Each field in one of the columns a listing shows (the IDs, Type and
// Flags are hidden there). A folder's sizes are its subtree's.
constexpr TFieldColumn kFields[] = {
    {TField::Path, TColumn::Name, "Path"},
    {TField::Status, TColumn::RealSizeFiles, "Status"},
    {TField::RealChange, TColumn::AllocatedSizeFiles, "Real Size (Change)"},
    {TField::AllocatedChange, TColumn::UsedSizeFiles, "Allocated Size (Change)"},
    {TField::UsedChange, TColumn::RealSizeSubdirs, "Used Size (Change)"},
    {TField::FilesChange, TColumn::AllocatedSizeSubdirs, "Files (Change)"},
    {TField::FoldersChange, TColumn::UsedSizeSubdirs, "Folders (Change)"},
    {TField::RealOld, TColumn::UsedSizeDirs, "Real Size (Old)"},
    {TField::RealNew, TColumn::Share, "Real Size (New)"},
    {TField::AllocatedOld, TColumn::Files, "Allocated Size (Old)"},
    {TField::AllocatedNew, TColumn::Folders, "Allocated Size (New)"},
    {TField::UsedOld, TColumn::RealSizeChange, "Used Size (Old)"},
    {TField::UsedNew, TColumn::AllocatedSizeChange, "Used Size (New)"},
    {TField::Type, TColumn::UsedSizeChange, "Type"},
};

// Null for a grid column that carries no field; callers must test for it.
const TFieldColumn *FieldAt(int col) {
    for (const TFieldColumn &f : kFields)
        if (ColumnIndex(f.Column) == col) return &f;
    return nullptr;
}

// Decides between FieldText and FieldValue, so a new text field must be named here as well as in
// FieldText.
bool IsText(TField f) { return f == TField::Path || f == TField::Status || f == TField::Type; }

// The number a field shows; texts have none.
std::int64_t FieldValue(const TDiffRow &row, TField f) {
    switch (f) {
    case TField::RealChange: return row.RealChange();
    case TField::AllocatedChange: return row.AllocatedChange();
    case TField::UsedChange: return row.UsedChange();
    case TField::FilesChange: return row.FilesChange();
    case TField::FoldersChange: return row.FoldersChange();
    case TField::RealOld: return row.Old.Real;
    case TField::RealNew: return row.New.Real;
    case TField::AllocatedOld: return row.Old.Allocated;
    case TField::AllocatedNew: return row.New.Allocated;
    case TField::UsedOld: return row.Old.Used;
    case TField::UsedNew: return row.New.Used;
    default: return 0;
    }
}

std::string FieldText(const TDiffRow &row, TField f) {
    switch (f) {
    case TField::Path: return row.Path;
    case TField::Status: return DiffStatusText(row.Status);
    case TField::Type: return row.IsDirectory ? "DIR" : "FILE";
    default: return {};
    }
}

// The rows of a comparison in an order, their sizes in a unit.
class TChangeRows final : public TGridRows {
public:
    // The order is the object's own copy, so sorting the view's order_ later does not disturb rows
    // already handed to the grid.
    TChangeRows(std::shared_ptr<const TComparison> comparison, std::vector<std::uint32_t> order, char unit)
        : comparison_(std::move(comparison)), order_(std::move(order)), unit_(unit) {}

    int Count() const override { return static_cast<int>(order_.size()); }
    void AppendCell(int col, int r, std::string &out) const override {
        const TFieldColumn *f = FieldAt(col);
        if (!f) return;
        const TDiffRow &row = Row(r);
        if (IsText(f->Field)) {
            out.append(FieldText(row, f->Field));
            return;
        }
        const std::int64_t value = FieldValue(row, f->Field);
        // Counts take no unit. Growth gets a plus sign, a loss has its minus from to_string: "+3",
        // "-2", "0".
        if (f->Field == TField::FilesChange || f->Field == TField::FoldersChange) {
            if (value > 0) out.push_back('+');
            out.append(std::to_string(value));
        } else if (f->Field <= TField::UsedChange) {
            // The test relies on the order of TField: the three size changes stand before
            // FilesChange, and Path and Status have already returned above. Old and new sizes fall
            // to the unsigned form below.
            AppendSignedSize(value, unit_, format_, out);
        } else {
            AppendSizeText(value, unit_, format_, out);
        }
    }
    // Growth red, shrink green, by the first size that changed.
    QColor TextColour(int, int r) const override {
        const TDiffRow &row = Row(r);
        // Real size decides before allocated, and allocated before used: a real change of 10 with
        // an allocated change of -4096 is red. With all three at 0 the colour stays invalid, so
        // none is given.
        for (const std::int64_t change : {row.RealChange(), row.AllocatedChange(), row.UsedChange()})
            if (change != 0) return change > 0 ? QColor(Qt::red) : QColor(Qt::darkGreen);
        return {};
    }
    bool TextColumn(int col) const override {
        const TFieldColumn *f = FieldAt(col);
        return !f || IsText(f->Field);
    }
    bool Folder(int r) const override { return Row(r).IsDirectory; }
    std::vector<int> ExportColumns() const override {
        std::vector<int> cols;
        // Exported in the order of kFields, from Path to Type.
        for (const TFieldColumn &f : kFields) cols.push_back(ColumnIndex(f.Column));
        return cols;
    }

private:
    // Goes from the shown row through order_ to the row as compared. r counts from 0 and is not
    // checked, so it must be below Count().
    const TDiffRow &Row(int r) const { return comparison_->Diff.Rows[order_[static_cast<std::size_t>(r)]]; }
    std::shared_ptr<const TComparison> comparison_;
    std::vector<std::uint32_t> order_;
    char unit_;
    TNumberFormat format_ = TNumberFormat::System();
};

} // namespace

int TChangesView::GridColumn(TField field) {
    for (const TFieldColumn &f : kFields)
        if (f.Field == field) return ColumnIndex(f.Column);
    return -1;
}

TChangesView::TChangesView(TStringGrid *grid, QObject *parent) : QObject(parent), grid_(grid) {}

// Leaves the grid and order_ as they were, so Show must follow before SortBy: order_ still holds
// indices into the previous comparison.
void TChangesView::Load(TComparison comparison) {
    comparison_ = std::make_shared<const TComparison>(std::move(comparison));
}

void TChangesView::Clear() { comparison_.reset(); }

std::shared_ptr<const TEntryBaseline> TChangesView::Baseline() const {
    return comparison_ ? comparison_->Baseline : nullptr;
}

void TChangesView::Show(char unit) {
    if (!comparison_) return;
    unit_ = unit;
    // As compared: largest change first.
    order_.resize(comparison_->Diff.Rows.size());
    // Starts from the identity order, 0, 1, 2 and so on, which drops any earlier sort.
    for (std::size_t k = 0; k < order_.size(); ++k) order_[k] = static_cast<std::uint32_t>(k);
    sortCol_ = -1;
    reversed_ = false;
    // Must run before Fill, which puts rows in the grid. Widths already kept are not overwritten,
    // or a second Show would save the view's own widths as the listing's.
    if (!grid_->Model().Rows() && listingWidths_.empty())
        for (int c = 0; c < kGridColumnCount; ++c) listingWidths_.push_back(grid_->ColWidths(c));
    Fill();
    grid_->SetSortMark(-1, true);
    const QFontMetrics metrics(grid_->font());
    for (int c = 0; c < kGridColumnCount; ++c) {
        const TFieldColumn *f = FieldAt(c);
        grid_->Model().SetHeader(c, f ? f->Caption : "");
        if (!f) continue;
        // Room for the caption, a margin of 8 and the sort mark, so a sorted column does not cut
        // its caption. Path gets at least 320.
        const int caption = metrics.horizontalAdvance(QString::fromLatin1(f->Caption)) + 8 + TStringGrid::kSortMarkRoom;
        grid_->SetColWidths(c, std::max(f->Field == TField::Path ? 320 : TStringGrid::kDefaultColWidth, caption));
    }
}

void TChangesView::Left() {
    for (std::size_t c = 0; c < listingWidths_.size(); ++c)
        grid_->SetColWidths(static_cast<int>(c), listingWidths_[c]);
    // Emptied so that the next Show saves the widths afresh and a second Left changes nothing.
    listingWidths_.clear();
}

// Needs a loaded comparison, which Show and SortBy check first. Each call hands the grid a new
// rows object and takes the view back to its top.
void TChangesView::Fill() {
    grid_->SetRows(std::make_shared<const TChangeRows>(comparison_, order_, unit_));
    grid_->scrollToTop();
    grid_->SetCurrent(ColumnIndex(TColumn::Name), 1);
}

void TChangesView::SortBy(int col) {
    const TFieldColumn *f = FieldAt(col);
    if (!comparison_ || !f) return;
    // Repeated clicks on one column alternate: first false, then true, then false again. Another
    // column starts unreversed.
    const bool reversed = col == sortCol_ && !reversed_;
    const std::vector<TDiffRow> &rows = comparison_->Diff.Rows;
    const TField field = f->Field;
    // Equal cells keep the order they had.
    std::stable_sort(order_.begin(), order_.end(), [&](std::uint32_t x, std::uint32_t y) {
        const TDiffRow &a = rows[x], &b = rows[y];
        if (IsText(field)) {
            const std::string s = FieldText(a, field), t = FieldText(b, field);
            // Reversing swaps the operands instead of negating the result: a negated comparison
            // would be true for equal cells, which breaks the strict ordering stable_sort
            // requires.
            return reversed ? t < s : s < t;
        }
        const std::int64_t v = FieldValue(a, field), w = FieldValue(b, field);
        return reversed ? v < w : v > w;
    });
    sortCol_ = col;
    reversed_ = reversed;
    Fill();
    // The flag is true for a descending order: numbers on the first click, texts on the second.
    grid_->SetSortMark(col, IsText(field) == reversed);
}

std::string TChangesView::Caption() const {
    return comparison_ ? "Volarix - Changes since " + comparison_->Older : "Volarix";
}

std::string TChangesView::Status() const {
    if (!comparison_) return {};
    const std::size_t n = comparison_->Diff.Rows.size();
    // Gives "No changes", "1 change" or "2 changes".
    std::string text = n == 0 ? "No changes" : std::to_string(n) + (n == 1 ? " change" : " changes");
    text += " since " + comparison_->Older;
    if (n > 0) text += ": the folders whose subtree changed and the files added, removed, moved or changed in size";
    if (comparison_->Diff.MatchedByPath) text += " (matched by path: a scan keeps no sequence numbers)";
    return text;
}

std::function<int(std::int32_t)> TChangesView::GrowthOf(const TVolumeAnalysis &analysis, TSizeBasis basis) const {
    std::shared_ptr<const TEntryBaseline> baseline = Baseline();
    // Without a baseline the returned function is empty, and calling an empty std::function
    // throws, so callers must test it first.
    if (!baseline) return {};
    // The baseline is held by shared pointer, but analysis by reference, so analysis must outlive
    // the returned function.
    return [baseline, &analysis, basis](std::int32_t k) {
        // Both tables are indexed by the same k. An entry outside either one, such as a record
        // beyond the end of the older table, counts as unchanged.
        if (k < 0 || static_cast<std::size_t>(k) >= baseline->Old.size() || !analysis.FileIDs() ||
            k >= analysis.FileIDs()->Count())
            return 0;
        const TDiffSums change = SumsChange(baseline->Old[static_cast<std::size_t>(k)], EntrySums(analysis, k));
        const std::int64_t c = basis == TSizeBasis::Real        ? change.Real
                               : basis == TSizeBasis::Allocated ? change.Allocated
                                                                : change.Used;
        return c > 0 ? 1 : c < 0 ? -1 : 0;
    };
}
