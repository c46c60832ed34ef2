// The treemap pane of the window: F9, the start state, and the mapping of
// points to entries for hover, click and double click.
#include "ui_test_util.h"

#include "platform/Utf.h"
#include "ui/TreemapView.h"

#include <QSignalSpy>
#include <QTest>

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
    const std::int32_t root = form->Treemap->RootEntry();
    const QPoint file = TileCentre(*form, [&](QPoint p) {
        const std::int32_t e = form->Treemap->EntryAt(p);
        return e >= 0 && !IsDirectory(*form, e) && form->Treemap->DirectoryAt(p) != root;
    });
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
