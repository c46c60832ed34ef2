// The main window's treemap pane: made beside the grid, fed the listing's
// directory, and tied to the grid's current row both ways.
#include "fVolarix.h"

#include "TreemapView.h"

#include "platform/Utf.h"
#include "Messages.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QSplitter>

void TForm1::CreateTreemapPane() {
    auto *splitter = new QSplitter(Qt::Vertical, this);
    splitter->setObjectName("TreemapSplitter");
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(grd);
    Treemap = new TTreemapView(splitter);
    splitter->addWidget(Treemap);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 1);
    // Hidden, the window is the grid alone.
    Treemap->hide();
    setCentralWidget(splitter);
    connect(grd, &TStringGrid::CurrentCellChanged, this, &TForm1::TreemapMarkRow);
    Treemap->OnClickEntry = [this](std::int32_t entry) { TreemapSelectRow(entry); };
    Treemap->OnDoubleClickEntry = [this](std::int32_t directory, std::int32_t file) {
        TreemapOpenDirectory(directory, file);
    };
}

void TForm1::CreateTreemapItem() {
    Treemap1 = AddToggle("&Treemap", "Treemap1", false, &TForm1::Treemap1Click);
    Treemap1->setShortcut(QKeySequence(Qt::Key_F9));
}

void TForm1::CreateSizeBasisMenu() {
    mnuSizeBasis = mnuView->addMenu("Size Basis");
    mnuSizeBasis->setObjectName("mnuSizeBasis");
    auto *group = new QActionGroup(this);
    group->setExclusive(true);
    auto item = [&](const char *caption, const char *name, TSizeBasis basis) {
        QAction *a = mnuSizeBasis->addAction(caption);
        a->setObjectName(name);
        a->setCheckable(true);
        a->setChecked(basis == SizeBasis);
        group->addAction(a);
        connect(a, &QAction::triggered, this, [this, basis] { SizeBasisClick(basis); });
        return a;
    };
    RealBasis1 = item("&Real Size", "RealBasis1", TSizeBasis::Real);
    AllocatedBasis1 = item("&Allocated Size", "AllocatedBasis1", TSizeBasis::Allocated);
    UsedBasis1 = item("&Used Size", "UsedBasis1", TSizeBasis::Used);
}

void TForm1::SizeBasisClick(TSizeBasis basis) {
    if (Busy()) {
        // The group has already moved the tick: put it back.
        Beep();
        QAction *const items[] = {RealBasis1, AllocatedBasis1, UsedBasis1}; // in the order of TSizeBasis
        items[static_cast<int>(SizeBasis)]->setChecked(true);
        return;
    }
    SizeBasis = basis;
    // The listing shown measures its shares anew; the treemap follows it.
    ShowCurrentEntry();
}

void TForm1::Treemap1Click() {
    // Opened, the pane takes the share it had (at first two fifths of the height).
    auto *splitter = qobject_cast<QSplitter *>(Treemap->parentWidget());
    if (splitter && Treemap1->isChecked() && Treemap->isHidden()) splitter->setSizes(treemapSizes_);
    if (splitter && !Treemap1->isChecked() && Treemap->isVisible()) treemapSizes_ = splitter->sizes();
    Treemap->setVisible(Treemap1->isChecked());
    if (Treemap1->isChecked()) TreemapListingShown();
}

void TForm1::TreemapListingShown() {
    if (!Treemap->isVisible() || !Analysis.ScanDone || !Analysis.FileIDs() || History.empty()) return;
    const std::int64_t id = History[static_cast<std::size_t>(HistoryTop)].ID;
    // ID 0 is the volume-wide listing: the root's subtree.
    const std::int32_t entry = id == 0 ? -1 : Analysis.FileIDs()->FindIndex(static_cast<std::int32_t>(id));
    Treemap->ShowEntry(&Analysis, entry, SizeUnit, SizeBasis);
    TreemapMarkRow();
}

void TForm1::TreemapDropTables() { Treemap->DropTables(); }

namespace {

// The file-table entry of a listing row, -1 for the placeholder.
std::int32_t EntryOfRow(const TVolumeAnalysis &a, TListingRow row) {
    if (row == kEmptyRow) return -1;
    if (row & kDirRowFlag) return a.Dirs()[row & ~kDirRowFlag].FileIndex;
    return static_cast<std::int32_t>(row);
}

} // namespace

void TForm1::TreemapMarkRow() {
    if (!Treemap->isVisible()) return;
    const TListing *listing = grd->Model().Listing();
    const int row = grd->Row();
    if (!listing || row < 1 || static_cast<std::size_t>(row) > listing->Rows.size()) return;
    Treemap->MarkEntry(EntryOfRow(Analysis, listing->Rows[static_cast<std::size_t>(row - 1)]));
}

bool TForm1::TreemapSelectRow(std::int32_t entry) {
    const TListing *listing = grd->Model().Listing();
    if (!listing || Busy()) return false;
    for (std::size_t r = 0; r < listing->Rows.size(); ++r)
        if (EntryOfRow(Analysis, listing->Rows[r]) == entry) {
            grd->SetRow(static_cast<int>(r) + 1);
            return true;
        }
    return false;
}

void TForm1::TreemapOpenDirectory(std::int32_t entry, std::int32_t file) {
    if (RefuseWhileBusy()) return;
    const TFileIDs *table = Analysis.FileIDs();
    if (!table || entry < 0 || entry >= table->Count()) return;
    // With files hidden the folder's listing would not show the file: its
    // folder's row is selected instead, or the nearest listed folder above.
    if (file >= 0 && !ShowFiles1->isChecked()) {
        for (std::int32_t k = entry, up = 0; k >= 0 && up < 4096; ++up) {
            if (TreemapSelectRow(k)) return;
            const TFileID &e = table->Items[static_cast<std::size_t>(k)];
            if (e.ParentID == e.ID) break;
            k = table->FindIndex(static_cast<std::int32_t>(e.ParentID));
        }
        Beep();
        return;
    }
    const std::int64_t id = table->Items[static_cast<std::size_t>(entry)].ID;
    if (!History.empty() && History[static_cast<std::size_t>(HistoryTop)].ID == id) {
        if (file < 0 || !TreemapSelectRow(file)) Beep();
        return;
    }
    const std::string path = Analysis.RootPath.substr(0, 2) + platform::ToUtf8(table->Path(entry));
    ++HistoryTop;
    History.resize(static_cast<std::size_t>(HistoryTop) + 1);
    History.back() = THistory{static_cast<std::int32_t>(id), path};
    // The file's row in its folder's listing is the current one.
    if (ShowDirectory(static_cast<std::int32_t>(id), path) && file >= 0) TreemapSelectRow(file);
}
