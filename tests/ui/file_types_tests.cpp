// View > "File Types": the rows are the types export's, and a double click
// lists that extension's files largest first, with Back.
#include "ui_test_util.h"

#include "analysis/Listing.h"
#include "ui/FileTypesPane.h"
#include "ui/FilterLine.h"
#include "ui/TreemapView.h"

#include <QLineEdit>
#include <QTest>

#include <sstream>

namespace {

// Checks the file types pane against the command line's types export, the listing its rows open,
// and the treemap. The export is parsed into rows of text and compared with the numbers of the
// pane's table, so both are held to the same scan of the same image. A test opens the pane with
// ShowPane first, since the table is there to read only when counting has finished. From then on
// ViewRowOf turns an extension into a view row, because sorting lets the order of the view differ
// from that of the table.
struct TCsvRow {
    std::string Extension, Files, Real, Allocated, Used, Share;
};

// The types export of a fixture (no name in it needs quotes).
std::vector<TCsvRow> ExportedTypes(const std::string &image) {
    // Starts at a failing value, so a run that never sets the status can't pass for a good one.
    int status = -1;
    const std::string text =
        RunCommand(std::string("'" VOLARIX_PROGRAM "' --export - --format types '") + image + "'", &status);
    // EXPECT_ and not ASSERT_, because ASSERT_ returns without a value and won't compile in a
    // function that returns one. After a failure the parsing goes on with whatever text came back.
    EXPECT_EQ(status, 0);
    std::vector<TCsvRow> rows;
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line); // the header
    while (std::getline(lines, line)) {
        // getline cuts at the line feed only. The carriage return of a CRLF ending would stay on
        // the last cell and make the Share comparison fail.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream cells(line);
        TCsvRow r;
        // The order here must be that of the export's columns. A line that starts with a comma
        // gives an empty Extension, which is how the table names files without one.
        for (std::string *cell : {&r.Extension, &r.Files, &r.Real, &r.Allocated, &r.Used, &r.Share})
            std::getline(cells, *cell, ',');
        rows.push_back(r);
    }
    return rows;
}

class FileTypesTest : public WindowTest {
protected:
    // The menu action is a toggle, so call this only while the pane is hidden: a second call would
    // close it and fail the visibility check.
    static void ShowPane(TForm1 &form) {
        form.FileTypes1->trigger();
        ASSERT_TRUE(form.FileTypes->isVisible());
        // Counting goes on after the pane appears. The wait runs the event loop, up to 20 seconds,
        // so that the result can arrive before Table() is read.
        QTRY_VERIFY_WITH_TIMEOUT(!form.FileTypes->Pending(), 20000);
        ASSERT_NE(form.FileTypes->Table(), nullptr);
    }
    // The view row that shows extension, -1 when none does.
    static int ViewRowOf(TForm1 &form, const std::string &extension) {
        // The table keeps its own order whatever the view is sorted by. TypeAt gives the table
        // index behind view row r, so the row returned stays right only until the next sort.
        const TFileTypesTable &table = *form.FileTypes->Table();
        for (int r = 0; r < static_cast<int>(table.Types.size()); ++r)
            if (table.Types[static_cast<std::size_t>(form.FileTypes->TypeAt(r))].Extension == extension) return r;
        return -1;
    }
};

TEST_F(FileTypesTest, RowsAreTheTypesExport) {
    for (const char *fixture : {"names", "mftfrag", "basic"}) {
        SCOPED_TRACE(fixture);
        // Each round clicks C, so the image of the round before has to go first; a second image
        // beside it would get the next letter.
        platform::ResetDrives();
        AddImage(fixture);
        auto form = NewForm();
        ClickDrive(*form, 'C');
        ShowPane(*form);
        const std::vector<TCsvRow> exported = ExportedTypes(FixtureImage(fixture));
        TFileTypesModel &model = form->FileTypes->Model();
        ASSERT_EQ(model.rowCount(), static_cast<int>(exported.size()));
        const std::string decimal = TNumberFormat::System().Decimal;
        for (int r = 0; r < model.rowCount(); ++r) {
            // The same r indexes the table, the pane's own model and the export, so this checks
            // the order of the types as well as their numbers.
            const TFileType &type = form->FileTypes->Table()->Types[static_cast<std::size_t>(r)];
            const TCsvRow &want = exported[static_cast<std::size_t>(r)];
            EXPECT_EQ(type.Extension, want.Extension) << r;
            EXPECT_EQ(std::to_string(type.Files), want.Files) << r;
            EXPECT_EQ(std::to_string(type.RealSize), want.Real) << r;
            EXPECT_EQ(std::to_string(type.AllocatedSize), want.Allocated) << r;
            EXPECT_EQ(std::to_string(type.UsedSize), want.Used) << r;
            std::string share = want.Share + " %";
            // The export writes a point, the pane the system's decimal sign: with a comma, "12.5"
            // is expected as "12,5 %". The share must contain a point, since otherwise find
            // returns npos and replace throws.
            share.replace(share.find('.'), 1, decimal);
            EXPECT_EQ(model.index(r, TFileTypesModel::Share).data().toString().toStdString(), share) << r;
        }
    }
}

TEST_F(FileTypesTest, UnitsAndSorting) {
    auto form = ScannedBasic();
    ShowPane(*form);
    // Shown in the unit of the grid; "no extension" by name.
    form->KBytes1->trigger();
    const int bin = ViewRowOf(*form, "bin");
    ASSERT_GE(bin, 0);
    const QModelIndex real = form->FileTypes->model()->index(bin, TFileTypesModel::RealSize);
    // The .bin files of this fixture add up to 80386404 bytes. The expected text is made from the
    // byte count, so it follows the system's number format.
    EXPECT_EQ(real.data().toString().toStdString(), SizeText(80386404, 'K'));
    // The key of this type is the empty string; "(no extension)" exists only in the text shown, so
    // the search has to use "".
    const int none = ViewRowOf(*form, "");
    ASSERT_GE(none, 0);
    EXPECT_EQ(form->FileTypes->model()->index(none, 0).data().toString(), "(no extension)");
    // A click on a header sorts by that column.
    form->FileTypes->sortByColumn(TFileTypesModel::Files, Qt::DescendingOrder);
    const QAbstractItemModel *sorted = form->FileTypes->model();
    // Neighbours are compared by the sort role's numbers, because as text "9" would come after
    // "10". Equal counts may stand in either order.
    for (int r = 1; r < sorted->rowCount(); ++r)
        EXPECT_GE(sorted->index(r - 1, TFileTypesModel::Files).data(TFileTypesModel::kSortRole).toLongLong(),
                  sorted->index(r, TFileTypesModel::Files).data(TFileTypesModel::kSortRole).toLongLong());
}

TEST_F(FileTypesTest, DoubleClickListsTheExtensionsFilesLargestFirst) {
    auto form = ScannedBasic();
    ShowPane(*form);
    const std::size_t before = form->History.size();
    const int bin = ViewRowOf(*form, "bin");
    ASSERT_GE(bin, 0);
    QTableView *view = form->FileTypes;
    // A row scrolled out of view has its rectangle outside the viewport, and a click there would
    // miss it. So scroll first and ask for the rectangle afterwards.
    view->scrollTo(view->model()->index(bin, 0));
    const QRect cell = view->visualRect(view->model()->index(bin, 0));
    ASSERT_TRUE(view->viewport()->rect().contains(cell.center()));
    // A double click as a user makes it: a click, then the second press.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, cell.center());

    ASSERT_EQ(form->History.size(), before + 1);
    EXPECT_TRUE(form->History.back().Types);
    EXPECT_EQ(form->History.back().Extension, "bin");
    EXPECT_EQ(form->StatusText(), "22 files and 0 directories found");
    const TListing *listing = form->grd->Model().Listing();
    ASSERT_NE(listing, nullptr);
    ASSERT_EQ(listing->Rows.size(), 22u);
    // The largest possible value lets the first row pass; after that each size may equal the one
    // before but not exceed it.
    std::int64_t last = INT64_MAX;
    for (std::size_t r = 0; r < listing->Rows.size(); ++r) {
        // Grid row 0 holds the captions, so listing row r is grid row r + 1. Case is ignored
        // because the type "bin" also takes in names ending in ".BIN".
        const QString name = QString::fromStdString(form->grd->Cells(3, static_cast<int>(r) + 1));
        EXPECT_TRUE(name.endsWith(".bin", Qt::CaseInsensitive)) << name.toStdString();
        // Takes the size in bytes from the analysis, since two sizes that differ can look the same
        // in the grid's unit.
        const std::int64_t size = CellValue(form->Analysis, *listing, r, TColumn::RealSizeFiles);
        EXPECT_LE(size, last) << r;
        last = size;
    }
    // The unit changes the listing shown, not the files in it.
    form->MBytes1->trigger();
    EXPECT_EQ(form->grd->Model().Listing()->Rows.size(), 22u);
    // Back returns to the listing before.
    form->Parent1->trigger();
    // Going back moves HistoryTop and removes nothing, so the entry of the types listing still
    // counts here.
    EXPECT_EQ(form->History.size(), before + 1);
    EXPECT_FALSE(form->History[static_cast<std::size_t>(form->HistoryTop)].Types);
    EXPECT_NE(form->grd->Model().Listing()->Rows.size(), 22u);
}

// Selecting a row outlines the tiles of its files in the treemap, and only those.
TEST_F(FileTypesTest, SelectingARowMarksItsTilesInTheTreemap) {
    auto form = ScannedBasic();
    ShowPane(*form);
    form->Treemap1->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!form->Treemap->Pending(), 20000);
    EXPECT_EQ(form->Treemap->HighlightedTiles(), 0u);
    const int bin = ViewRowOf(*form, "bin");
    ASSERT_GE(bin, 0);
    form->FileTypes->setCurrentIndex(form->FileTypes->model()->index(bin, 0));
    const std::size_t tiles = form->Treemap->HighlightedTiles();
    EXPECT_GT(tiles, 0u);
    // The listing has 22 .bin files, so more outlines than that would mean tiles of other files.
    // Fewer are allowed, as not every file need have a tile of its own.
    EXPECT_LE(tiles, 22u);
    const std::int32_t type = form->FileTypes->TypeAt(bin);
    const TTreemapLayout &layout = form->Treemap->Layout();
    // Counts the expected tiles independently of the highlighting: each leaf tile that isn't a
    // Rest tile is looked up by its centre, and its entry's type is compared with that of the row.
    std::size_t shown = 0;
    for (std::int32_t t = 0; t < static_cast<std::int32_t>(layout.Tiles.size()); ++t) {
        const TTreemapTile &tile = layout.Tiles[static_cast<std::size_t>(t)];
        if (!layout.Leaf(t) || tile.Rest) continue;
        // The cast drops the fraction, so a tile from 10 to 15 is probed at 12, still inside it.
        const QPoint centre(static_cast<int>((tile.Rect.X0 + tile.Rect.X1) / 2),
                            static_cast<int>((tile.Rect.Y0 + tile.Rect.Y1) / 2));
        const std::int32_t entry = form->Treemap->EntryAt(centre);
        if (entry >= 0 && form->FileTypes->Table()->TypeOfEntry[static_cast<std::size_t>(entry)] == type) ++shown;
    }
    EXPECT_EQ(tiles, shown);
    // The row's swatch is the colour of its tiles.
    const std::optional<QRgb> colour = form->Treemap->ExtensionColour("bin");
    ASSERT_TRUE(colour.has_value());
    EXPECT_EQ(form->FileTypes->model()->index(bin, 0).data(Qt::DecorationRole).value<QColor>().rgb(), *colour);
    // Hiding the pane takes the outlines away.
    form->FileTypes1->trigger();
    // The row is still the current one; closing the pane alone has to clear the outlines.
    EXPECT_EQ(form->Treemap->HighlightedTiles(), 0u);
}

// A filter put in force counts the pane again over what passes, as the
// types export with the same filter counts it.
TEST_F(FileTypesTest, AFilterCountsWhatPasses) {
    auto form = ScannedBasic();
    ShowPane(*form);
    // Makes sure that the type is there beforehand, or its absence after the filter would prove
    // nothing.
    ASSERT_GE(ViewRowOf(*form, "bin"), 0);
    // The leading "!" excludes, so this is the same filter as --exclude '*.bin' in the command
    // below.
    form->FilterLine->PatternsEdit->setText("!*.bin");
    ASSERT_TRUE(form->FilterLine->Apply());
    // Applying the filter starts a new count. Both conditions are needed, as the table is
    // dereferenced right after.
    QTRY_VERIFY_WITH_TIMEOUT(form->FileTypes->Table() && !form->FileTypes->Pending(), 20000);
    EXPECT_EQ(ViewRowOf(*form, "bin"), -1);
    int status = -1;
    const std::string text =
        RunCommand(std::string("'" VOLARIX_PROGRAM "' --export - --format types --exclude '*.bin' '") +
                       FixtureImage("basic") + "'",
                   &status);
    ASSERT_EQ(status, 0);
    std::int64_t files = 0;
    for (const TFileType &t : form->FileTypes->Table()->Types) files += t.Files;
    std::int64_t exported = 0;
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line); // the header
    while (std::getline(lines, line)) {
        std::istringstream cells(line);
        std::string extension, count;
        std::getline(cells, extension, ',');
        std::getline(cells, count, ',');
        // Only the first two cells are read, so a carriage return at the end of the line does no
        // harm here. The extension is read just to get past it.
        exported += std::stoll(count);
    }
    EXPECT_EQ(files, exported);
}

} // namespace
