// The treemap pane of the window: F9, the start state, and the mapping of
// points to entries for hover, click and double click.
#include "ui_test_util.h"

#include "analysis/TreemapPainter.h"
#include "platform/Utf.h"
#include "ui/TreemapView.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <cstdlib>

namespace {

class TreemapTest : public WindowTest {
protected:
    static void WaitForPicture(TForm1 &form) {
        QTRY_VERIFY_WITH_TIMEOUT(!form.Treemap->Pending(), 20000);
        ASSERT_FALSE(form.Treemap->Picture().isNull());
    }
    // The centre of the largest leaf tile whose centre satisfies want(point).
    template <class Want> static QPoint TileCentre(const TForm1 &form, Want &&want) {
        const TTreemapLayout &layout = form.Treemap->Layout();
        float best = 0;
        QPoint at(-1, -1);
        for (std::int32_t t = 0; t < static_cast<std::int32_t>(layout.Tiles.size()); ++t) {
            const TTreemapTile &tile = layout.Tiles[static_cast<std::size_t>(t)];
            const QPoint c(static_cast<int>((tile.Rect.X0 + tile.Rect.X1) / 2),
                           static_cast<int>((tile.Rect.Y0 + tile.Rect.Y1) / 2));
            const float area = tile.Rect.Width() * tile.Rect.Height();
            if (layout.Leaf(t) && area > best && want(c)) best = area, at = c;
        }
        return at;
    }
    // The centre of the largest tile of a file in a folder below the root.
    static QPoint FileTileBelowRoot(const TForm1 &form) {
        const std::int32_t root = form.Treemap->RootEntry();
        return TileCentre(form, [&](QPoint p) {
            const std::int32_t e = form.Treemap->EntryAt(p);
            return e >= 0 && !IsDirectory(form, e) && form.Treemap->DirectoryAt(p) != root;
        });
    }
    static std::int32_t CurrentEntry(const TForm1 &form) {
        const TListing *listing = form.grd->Model().Listing();
        const TListingRow row = listing->Rows[static_cast<std::size_t>(form.grd->Row() - 1)];
        return row & kDirRowFlag ? form.Analysis.Dirs()[row & ~kDirRowFlag].FileIndex : static_cast<std::int32_t>(row);
    }
    static bool IsDirectory(const TForm1 &form, std::int32_t entry) {
        return entry >= 0 && form.Analysis.FileIDs()->Items[static_cast<std::size_t>(entry)].Kind == KIND_DIRECTORY;
    }
};

} // namespace

// Hidden at start, the grid fills the window as it did without the pane;
// F9 shows the pane under the grid and hides it again.
TEST_F(TreemapTest, F9ShowsAndHidesThePane) {
    auto form = ScannedBasic();
    ASSERT_FALSE(form->Treemap->isVisible());
    EXPECT_FALSE(form->Treemap1->isChecked());
    EXPECT_EQ(form->grd->height(), form->centralWidget()->height());
    const QRect before = form->grd->geometry();
    QTest::keyClick(form.get(), Qt::Key_F9);
    ASSERT_TRUE(form->Treemap->isVisible());
    EXPECT_GT(form->Treemap->y(), form->grd->y() + form->grd->height() - 1);
    WaitForPicture(*form);
    EXPECT_EQ(form->Treemap->Picture().size(), form->Treemap->size());
    QTest::keyClick(form.get(), Qt::Key_F9);
    EXPECT_FALSE(form->Treemap->isVisible());
    QApplication::processEvents();
    EXPECT_EQ(form->grd->geometry(), before);
}

// A click marks the tile and makes its row current; a current row marks its
// tile; hover names the entry; a double click drills into the directory as
// the row's double click does, with Back.
TEST_F(TreemapTest, PointsMapToEntries) {
    auto form = ScannedBasic();
    form->ShowFiles1->trigger();
    form->Treemap1->trigger();
    WaitForPicture(*form);
    // A file in a folder below the root: its row is in the listing with files.
    const QPoint file = FileTileBelowRoot(*form);
    ASSERT_GE(file.x(), 0);
    const std::int32_t entry = form->Treemap->DirectoryAt(file);
    QTest::mouseClick(form->Treemap, Qt::LeftButton, {}, file);
    EXPECT_EQ(form->Treemap->MarkedEntry(), form->Treemap->EntryAt(file));
    EXPECT_EQ(CurrentEntry(*form), form->Treemap->EntryAt(file));
    auto pathOf = [&](std::int32_t e) {
        return form->Analysis.RootPath.substr(0, 2) + platform::ToUtf8(form->Analysis.FileIDs()->Path(e));
    };
    const std::string path = pathOf(entry);
    EXPECT_TRUE(
        form->Treemap->ToolTipAt(file).startsWith(QString::fromStdString(pathOf(form->Treemap->EntryAt(file)) + "\n")))
        << form->Treemap->ToolTipAt(file).toStdString();
    // The grid's current row marks its tile.
    form->grd->SetRow(2);
    EXPECT_EQ(form->Treemap->MarkedEntry(), CurrentEntry(*form));
    // Double click: the directory's listing, and Back returns.
    QTest::mouseDClick(form->Treemap, Qt::LeftButton, {}, file);
    ASSERT_EQ(form->HistoryTop, 1);
    EXPECT_EQ(form->History[1].ID, form->Analysis.FileIDs()->Items[static_cast<std::size_t>(entry)].ID);
    EXPECT_EQ(form->History[1].Path, path);
    WaitForPicture(*form);
    // The pane now draws that directory's subtree.
    EXPECT_EQ(form->Treemap->RootEntry(), entry);
    form->Parent1->trigger();
    EXPECT_EQ(form->HistoryTop, 0);
    WaitForPicture(*form);
    EXPECT_NE(form->Treemap->RootEntry(), entry);
}

namespace {

// The share at the end of a tooltip, "(12.3 %)" in the regional format.
bool EndsInRegionalShare(const QString &tip) {
    const QString decimal = QString::fromStdString(TNumberFormat::System().Decimal);
    return QRegularExpression("\\([0-9]+" + QRegularExpression::escape(decimal) + "[0-9] %\\)$").match(tip).hasMatch();
}

} // namespace

// View > Size Basis: the Share column and the treemap measure the size
// chosen (used at start); the Share tooltip, the treemap's tooltips and its
// legend name it; shares follow the regional number format (run under de_DE
// too, see CMakeLists.txt).
TEST_F(TreemapTest, SizeBasisDrivesShareAndTreemap) {
    const char *lang = std::getenv("LANG");
    if (lang && std::string(lang).rfind("de_DE", 0) == 0) {
        ASSERT_EQ(TNumberFormat::System().Decimal, ",");
    }
    auto form = ScannedBasic();
    EXPECT_TRUE(form->UsedBasis1->isChecked());
    form->Treemap1->trigger();
    const int share = ColumnIndex(TColumn::Share);
    const struct {
        QAction *item;
        TSizeBasis basis;
    } cases[] = {{form->UsedBasis1, TSizeBasis::Used},
                 {form->RealBasis1, TSizeBasis::Real},
                 {form->AllocatedBasis1, TSizeBasis::Allocated}};
    for (const auto &c : cases) {
        c.item->trigger();
        EXPECT_EQ(form->SizeBasis, c.basis);
        WaitForPicture(*form);
        const QString name = SizeBasisName(c.basis);
        const TListing &listing = *form->grd->Model().Listing();
        EXPECT_EQ(listing.Options.ShareBasis, c.basis);
        EXPECT_TRUE(form->grd->model()->headerData(share, Qt::Horizontal, Qt::ToolTipRole).toString().contains(name));
        // Each row's share of the root's size in that basis.
        const int root = RowNamed(*form, "C:\\.");
        std::string hundred;
        AppendShare(1000, TNumberFormat::System(), hundred);
        EXPECT_EQ(form->grd->Cells(share, root), hundred);
        for (int r = 1; r < form->grd->RowCount(); ++r) {
            const std::int64_t size =
                CellValue(form->Analysis, listing, static_cast<std::size_t>(r - 1), TColumn::Share);
            std::string want;
            AppendShare(Permille(size, listing.ShareBase), TNumberFormat::System(), want);
            EXPECT_EQ(form->grd->Cells(share, r), want) << r;
        }
        const QPoint tile = TileCentre(*form, [](QPoint) { return true; });
        ASSERT_GE(tile.x(), 0);
        const QString tip = form->Treemap->ToolTipAt(tile);
        EXPECT_TRUE(tip.contains(" " + name + " (")) << tip.toStdString();
        EXPECT_TRUE(EndsInRegionalShare(tip)) << tip.toStdString();
    }
}

// A narrow picture leaves out whole legend entries but keeps "other" with
// its grey swatch (as the window and --treemap-png draw it).
TEST_F(TreemapTest, NarrowLegendKeepsOther) {
    auto form = ScannedBasic();
    const TTreemapTree tree = BuildTreemapTree(form->Analysis);
    const TTreemapPalette palette = MakeTreemapPalette(tree, tree.Root);
    for (int width : {360, 600, 1000, 1600}) {
        TTreemapLayout layout;
        const QImage image = RenderTreemap(tree, tree.Root, QSize(width, 200), layout);
        const int box = kTreemapLegendHeight - 8, y = 200 - kTreemapLegendHeight + 4 + box / 2;
        int run = 0, best = 0, lastInk = 0;
        for (int x = 0; x < width; ++x) {
            run = image.pixel(x, y) == palette.Other ? run + 1 : 0;
            best = std::max(best, run);
            for (int yy = 200 - kTreemapLegendHeight; yy < 200; ++yy)
                if (image.pixel(x, yy) != qRgb(240, 240, 240)) lastInk = x;
        }
        EXPECT_EQ(best, box) << width;
        EXPECT_LT(lastInk, width - 1) << width;
    }
}

// With files hidden a double click on a file's tile selects its folder's row
// instead of opening a listing that would not show the file.
TEST_F(TreemapTest, DoubleClickOnAFileWithFilesHiddenSelectsItsFolder) {
    auto form = ScannedBasic();
    ASSERT_FALSE(form->ShowFiles1->isChecked());
    form->Treemap1->trigger();
    WaitForPicture(*form);
    const QPoint file = FileTileBelowRoot(*form);
    ASSERT_GE(file.x(), 0);
    const std::string title = form->windowTitle().toStdString();
    form->grd->SetRow(1);
    QTest::mouseDClick(form->Treemap, Qt::LeftButton, {}, file);
    EXPECT_EQ(form->HistoryTop, 0);
    EXPECT_EQ(form->windowTitle().toStdString(), title);
    EXPECT_EQ(CurrentEntry(*form), form->Treemap->DirectoryAt(file));
    EXPECT_EQ(Beeps(), 0);
}

// The pane says at once that a picture is on its way.
TEST_F(TreemapTest, SaysDrawingUntilThePictureComes) {
    auto form = ScannedBasic();
    form->Treemap1->trigger();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    ASSERT_TRUE(form->Treemap->Pending());
    ASSERT_GT(form->Treemap->width(), 100);
    // Text pixels in the middle of the pane, which is otherwise blank.
    auto inkInTheMiddle = [&] {
        const QImage shot = form->Treemap->grab().toImage();
        const QPoint c = shot.rect().center();
        int ink = 0;
        for (int y = c.y() - 10; y <= c.y() + 10; ++y)
            for (int x = c.x() - 40; x <= c.x() + 40; ++x)
                if (qGray(shot.pixel(x, y)) < 80) ++ink;
        return ink;
    };
    EXPECT_GT(inkInTheMiddle(), 10);
    WaitForPicture(*form);
    EXPECT_FALSE(form->Treemap->Pending());
}
