// Tools > "Compare With...": an older scan or source is read on its own,
// beside the drive shown. What changed since is the view "Changes" in the
// grid (the changed folders and the files added, removed or changed in size,
// largest change first), the change columns of every listing and the
// treemap's colours by growth.
#pragma once

#include "Grid.h"

#include "analysis/Analysis.h"
#include "analysis/ScanDiff.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// What the window lends the read of the older side.
struct TCompareHooks {
    // Lets events in; false stops the read (Cancel, a close request).
    std::function<bool()> Pump;
    // The read's steps and how far it is, in percent.
    std::function<void(const TScanProgress &)> Progressed;
    std::function<void(double percent)> Percent;
};

// The drive shown compared with an older side.
struct TComparison {
    TScanDiff Diff; // the changed folders and files
    std::shared_ptr<const TEntryBaseline> Baseline;
    std::string Older; // the older side, as the user named it
};

// Reads the source at path (an image, a device, a saved scan) as the older
// side and compares it with current, a finished scan; the drive letters the
// older side took are given back. False with why (one line) when the older
// side cannot be read, with why empty when the pump stopped the read.
bool CompareWithSource(const std::string &path, const TVolumeAnalysis &current, const TCompareHooks &hooks,
                       TComparison &out, std::string &why);

// The comparison loaded and its view in the grid. The rows fill the grid's
// own columns; the listing's widths are kept aside while the view is shown.
class TChangesView final : public QObject {
    Q_OBJECT
public:
    // The history entry of the view carries this ID (below 0, no record's).
    static constexpr std::int32_t kHistoryID = -100;

    TChangesView(TStringGrid *grid, QObject *parent);

    void Load(TComparison comparison);
    // The comparison no longer applies (another drive, a new scan).
    void Clear();
    bool Loaded() const { return comparison_ != nullptr; }
    const TComparison *Comparison() const { return comparison_.get(); }
    // What the change columns of the listings subtract; null when nothing is loaded.
    std::shared_ptr<const TEntryBaseline> Baseline() const;

    // The rows in the grid, sizes in unit, largest change first; the
    // columns as wide as their captions.
    void Show(char unit);
    // The grid shows a listing again: the listing's column widths come back.
    void Left();
    // A click on a header while the view is shown: the rows in that
    // column's order (numbers largest first, texts from A); a second click
    // reverses it.
    void SortBy(int col);
    // The window's caption and the status text of the view.
    std::string Caption() const;
    std::string Status() const;

    // Whether entry k of analysis grew (> 0), shrank (< 0) or neither in
    // basis since the older scan; reads the tables on any thread.
    std::function<int(std::int32_t)> GrowthOf(const TVolumeAnalysis &analysis, TSizeBasis basis) const;

    // What a column of the view shows, and the grid column it takes.
    enum class TField { Path, Status, RealChange, AllocatedChange, UsedChange, FilesChange, FoldersChange,
                        RealOld, RealNew, AllocatedOld, AllocatedNew, UsedOld, UsedNew, Type };
    static int GridColumn(TField field);

private:
    void Fill();

    TStringGrid *grid_;
    std::shared_ptr<const TComparison> comparison_;
    char unit_ = 'B';
    std::vector<std::uint32_t> order_;
    // The listing's column widths while the view is shown.
    std::vector<int> listingWidths_;
    int sortCol_ = -1;
    bool reversed_ = false;
};
