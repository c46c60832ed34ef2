/*
 * Ties the grid's current row to the treemap's marked tile. A row change runs MarkRow, which looks
 * up the row's file-table entry and marks it in the view; a tile click runs SelectRow, which
 * searches the listing for the entry and sets the row. ShowListing gives the view a new folder and
 * then marks the row again. Both directions read the listing the grid's model holds at that
 * moment.
 */
#include "TreemapPane.h"

#include "Grid.h"
#include "TreemapView.h"

#include "analysis/Analysis.h"
#include "analysis/Listing.h"

#include <QSplitter>

TTreemapPane::TTreemapPane(TStringGrid *grid, const TVolumeAnalysis &analysis, std::function<bool()> busy,
                           QWidget *parent)
    : QObject(parent), grid_(grid), analysis_(analysis), busy_(std::move(busy)) {
    splitter_ = new QSplitter(Qt::Vertical, parent);
    splitter_->setObjectName("TreemapSplitter");
    splitter_->setChildrenCollapsible(false);
    splitter_->addWidget(grid);
    view_ = new TTreemapView(splitter_);
    splitter_->addWidget(view_);
    splitter_->setStretchFactor(0, 1);
    splitter_->setStretchFactor(1, 1);
    // Hidden, the window is the grid alone.
    view_->hide();
    connect(grid, &TStringGrid::CurrentCellChanged, this, &TTreemapPane::MarkRow);
    view_->OnClickEntry = [this](std::int32_t entry) { SelectRow(entry); };
    view_->OnDoubleClickEntry = [this](std::int32_t directory, std::int32_t file) {
        emit OpenRequested(directory, file);
    };
}

bool TTreemapPane::Shown() const { return view_->isVisible(); }

void TTreemapPane::SetShown(bool shown) {
    if (shown && view_->isHidden()) splitter_->setSizes(sizes_);
    // Read before the view is hidden, because a splitter reports size 0 for a hidden child.
    if (!shown && view_->isVisible()) sizes_ = splitter_->sizes();
    view_->setVisible(shown);
}

QList<int> TTreemapPane::Sizes() {
    if (view_->isVisible()) sizes_ = splitter_->sizes();
    return sizes_;
}

void TTreemapPane::ShowListing(std::int64_t id, char unit, TSizeBasis basis) {
    if (!view_->isVisible() || !analysis_.ScanDone || !analysis_.FileIDs()) return;
    // ID 0 is the volume-wide listing: the root's subtree.
    const std::int32_t entry = id == 0 ? -1 : analysis_.FileIDs()->FindIndex(static_cast<std::int32_t>(id));
    // A negative entry makes the view draw from the tree's root.
    view_->ShowEntry(&analysis_, entry, unit, basis);
    MarkRow();
}

void TTreemapPane::DropTables() { view_->DropTables(); }

void TTreemapPane::MarkRow() {
    if (!view_->isVisible()) return;
    const TListing *listing = grid_->Model().Listing();
    const int row = grid_->Row();
    // The header is row 0, so grid row 3 is Rows[2], and a row equal to Rows.size() is still
    // valid.
    if (!listing || row < 1 || static_cast<std::size_t>(row) > listing->Rows.size()) return;
    view_->MarkEntry(RowFileIndex(analysis_, *listing, static_cast<std::size_t>(row - 1)));
}

bool TTreemapPane::SelectRow(std::int32_t entry) {
    const TListing *listing = grid_->Model().Listing();
    // An empty busy_ counts as not busy.
    if (!listing || (busy_ && busy_())) return false;
    // A linear search in display order; an entry outside this listing leaves the current row
    // alone.
    for (std::size_t r = 0; r < listing->Rows.size(); ++r)
        if (RowFileIndex(analysis_, *listing, r) == entry) {
            grid_->SetRow(static_cast<int>(r) + 1);
            return true;
        }
    return false;
}
