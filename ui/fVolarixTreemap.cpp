// The main window's treemap pane: made beside the grid, fed the listing's
// directory, and tied to the grid's current row both ways.
#include "fVolarix.h"

#include "TreemapView.h"

#include "platform/Utf.h"
#include "Messages.h"

#include <QAction>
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
    Treemap->OnDoubleClickEntry = [this](std::int32_t entry) { TreemapOpenDirectory(entry); };
}

void TForm1::CreateTreemapItem() {
    Treemap1 = AddToggle("&Treemap", "Treemap1", false, &TForm1::Treemap1Click);
    Treemap1->setShortcut(QKeySequence(Qt::Key_F9));
}

void TForm1::Treemap1Click() {
    // Opened, the pane takes two fifths of the height.
    if (Treemap1->isChecked() && Treemap->isHidden())
        if (auto *splitter = qobject_cast<QSplitter *>(Treemap->parentWidget())) splitter->setSizes({3, 2});
    Treemap->setVisible(Treemap1->isChecked());
    if (Treemap1->isChecked()) TreemapListingShown();
}

void TForm1::TreemapListingShown() {
    if (!Treemap->isVisible() || !Analysis.ScanDone || !Analysis.FileIDs() || History.empty()) return;
    const std::int64_t id = History[static_cast<std::size_t>(HistoryTop)].ID;
    // ID 0 is the volume-wide listing: the root's subtree.
    const std::int32_t entry = id == 0 ? -1 : Analysis.FileIDs()->FindIndex(static_cast<std::int32_t>(id));
    Treemap->ShowEntry(&Analysis, entry, SizeUnit);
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

void TForm1::TreemapSelectRow(std::int32_t entry) {
    const TListing *listing = grd->Model().Listing();
    if (!listing || Busy()) return;
    for (std::size_t r = 0; r < listing->Rows.size(); ++r)
        if (EntryOfRow(Analysis, listing->Rows[r]) == entry) {
            grd->SetRow(static_cast<int>(r) + 1);
            return;
        }
}

void TForm1::TreemapOpenDirectory(std::int32_t entry) {
    if (RefuseWhileBusy()) return;
    const TFileIDs *table = Analysis.FileIDs();
    if (!table || entry < 0 || entry >= table->Count()) return;
    const std::int64_t id = table->Items[static_cast<std::size_t>(entry)].ID;
    if (!History.empty() && History[static_cast<std::size_t>(HistoryTop)].ID == id) {
        Beep();
        return;
    }
    const std::string path = Analysis.RootPath.substr(0, 2) + platform::ToUtf8(table->Path(entry));
    ++HistoryTop;
    History.resize(static_cast<std::size_t>(HistoryTop) + 1);
    History.back() = THistory{static_cast<std::int32_t>(id), path};
    ShowDirectory(static_cast<std::int32_t>(id), path);
}
