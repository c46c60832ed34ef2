// The grid's counts, shares and auto unit, the header sort, the keys and
// tooltips, and the release that ends a double click.
#include "ui_test_util.h"

#include "analysis/Listing.h"

#include <QClipboard>
#include <QCollator>
#include <QFile>
#include <QGuiApplication>
#include <QHeaderView>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

// The Name of the root folder's row.
const std::string kRoot = "C:\\.";

// Grid rows are numbered from 1 because row 0 holds the captions, while the listing and the Qt
// model start at 0. The row - 1 here and in the tests converts between the two.
class GridTest : public WindowTest {
protected:
    static std::string Title(const TForm1 &form) { return form.windowTitle().toStdString(); }
    static int Col(TColumn c) { return ColumnIndex(c); }
    // The value a numeric cell of grid row row stands for.
    static std::int64_t Value(const TForm1 &form, int row, TColumn c) {
        // Row 0 must not be passed: the caption row has no entry, and -1 cast to size_t becomes a
        // huge index. Grid row 1 reads listing entry 0.
        return CellValue(form.Analysis, *form.grd->Model().Listing(), static_cast<std::size_t>(row - 1), c);
    }
    static void ClickHeader(TForm1 &form, TColumn c) {
        QHeaderView *h = form.grd->horizontalHeader();
        // The middle of the section is hit, well away from its borders, where a press could start
        // a resize instead of a sort. The position is relative to the viewport, so horizontal
        // scrolling is already accounted for.
        const int x = h->sectionViewportPosition(Col(c)) + h->sectionSize(Col(c)) / 2;
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(x, h->height() / 2));
    }
    static std::vector<std::string> Column(const TForm1 &form, TColumn c) {
        std::vector<std::string> cells;
        // Starts below the captions, so element k of the result belongs to grid row k + 1.
        for (int r = 1; r < form.grd->RowCount(); ++r) cells.push_back(form.grd->Cells(Col(c), r));
        return cells;
    }
    static void Key(TForm1 &form, Qt::Key key, Qt::KeyboardModifiers mods = {}) {
        form.grd->setFocus();
        QTest::keyClick(form.grd, key, mods);
    }
};

TEST_F(GridTest, FilesAndFoldersCountTheSubtreeAndShareIsOfTheListedDirectory) {
    auto form = ScannedBasic();
    TStringGrid &g = *form->grd;
    ASSERT_EQ(g.ColCount(), kGridColumnCount);
    EXPECT_EQ(g.Cells(13, 0), "Share");
    EXPECT_EQ(g.Cells(14, 0), "Files");
    EXPECT_EQ(g.Cells(15, 0), "Folders");
    // The counts against the rows of "All Files" and "All Directories".
    std::vector<std::string> dirs = Column(*form, TColumn::Name);
    // Names and counts are read before Files1 refills the grid, and share one index: counts[k] and
    // folders[k] belong to dirs[k].
    std::vector<std::string> counts = Column(*form, TColumn::Files), folders = Column(*form, TColumn::Folders);
    form->Files1->trigger();
    std::vector<std::string> all = Column(*form, TColumn::Name);
    std::vector<std::string> types = Column(*form, TColumn::Type);
    const std::vector<std::string> ids = Column(*form, TColumn::ID), bases = Column(*form, TColumn::BaseID);
    for (std::size_t k = 0; k < dirs.size(); ++k) {
        if (dirs[k] == kRoot || dirs[k].find("$Extend") != std::string::npos) continue;
        // The backslash added to the prefix keeps out the folder itself and siblings that merely
        // begin alike: for C:\Documents it takes C:\Documents\Projects but would not take
        // C:\Documents2. The root is skipped above because its name C:\. is no prefix of its
        // children's paths.
        int files = 0, subdirs = 0;
        // Each record once: the rows of its extension records are left out.
        for (std::size_t r = 0; r < all.size(); ++r)
            if (all[r].rfind(dirs[k] + "\\", 0) == 0 && ids[r] == bases[r]) ++(types[r] == "DIR" ? subdirs : files);
        EXPECT_EQ(counts[k], std::to_string(files)) << dirs[k];
        EXPECT_EQ(folders[k], std::to_string(subdirs)) << dirs[k];
    }
    // File rows have no counts; the root is the whole of a volume-wide listing.
    const int fileRow = static_cast<int>(std::find(types.begin(), types.end(), "FILE") - types.begin()) + 1;
    EXPECT_EQ(g.Cells(Col(TColumn::Files), fileRow), "");
    EXPECT_EQ(g.Cells(Col(TColumn::Folders), fileRow), "");
    std::string hundred;
    // A share of 1000 is the whole. The expected text comes from the formatter with the system's
    // number format, so the check holds whatever separators the system uses.
    AppendShare(1000, TNumberFormat::System(), hundred);
    EXPECT_EQ(g.Cells(Col(TColumn::Share), RowNamed(*form, kRoot)), hundred);
    EXPECT_FALSE(g.Cells(Col(TColumn::Share), fileRow).empty());
}

TEST_F(GridTest, AutoUnitFromTheMenuAndBackToBytes) {
    auto form = ScannedBasic();
    TStringGrid &g = *form->grd;
    form->Auto1->trigger();
    EXPECT_TRUE(form->Auto1->isChecked());
    EXPECT_EQ(form->SizeUnit, 'A');
    for (int r = 1; r < g.RowCount(); ++r)
        for (TColumn c : {TColumn::RealSizeFiles, TColumn::UsedSizeSubdirs})
            EXPECT_EQ(g.Cells(Col(c), r), SizeText(Value(*form, r, c), 'A')) << r;
    const std::string root = g.Cells(Col(TColumn::RealSizeSubdirs), RowNamed(*form, kRoot));
    // The loop above takes its expectation from SizeText itself and so would not notice a mistake
    // inside it. This fixed text does.
    EXPECT_EQ(root, "1.33 GB");
    form->Bytes1->trigger();
    EXPECT_EQ(g.Cells(Col(TColumn::RealSizeSubdirs), RowNamed(*form, kRoot)),
              SizeText(Value(*form, RowNamed(*form, kRoot), TColumn::RealSizeSubdirs), 'B'));
}

TEST_F(GridTest, HeaderClickSortsTheShownRowsUntilTheNextListing) {
    auto form = ScannedBasic();
    TStringGrid &g = *form->grd;
    form->Files1->trigger();
    const std::vector<std::string> listed = Column(*form, TColumn::ID);
    const std::string status = form->StatusText();
    // One click on a number column puts the largest value first, the second click reverses that,
    // and the third reverses it again. Folders with 3 clicks therefore expects the same order as
    // Files with 1.
    struct Case {
        TColumn column;
        int clicks;
        bool largestFirst; // else smallest first
    } cases[] = {
        {TColumn::UsedSizeFiles, 1, true}, {TColumn::UsedSizeFiles, 2, false}, {TColumn::Files, 1, true},
        {TColumn::Share, 1, true},         {TColumn::Share, 2, false},         {TColumn::Folders, 3, true},
    };
    for (const Case &c : cases) {
        // A fresh listing drops the previous sort. Without it the second case would start on a
        // column already sorted by the first, and its two clicks would end largest first instead
        // of smallest first.
        form->Files1->trigger();
        for (int k = 0; k < c.clicks; ++k) ClickHeader(*form, c.column);
        EXPECT_EQ(g.SortColumn(), Col(c.column));
        for (int r = 2; r < g.RowCount(); ++r) {
            const std::int64_t a = Value(*form, r - 1, c.column), b = Value(*form, r, c.column);
            EXPECT_TRUE(c.largestFirst ? a >= b : a <= b) << Col(c.column) << " row " << r;
        }
        // One cell stays selected, the status text stays the listing's.
        EXPECT_EQ(g.Selection(), QRect(QPoint(0, 1), QPoint(0, 1)));
        EXPECT_EQ(form->StatusText(), status);
    }
    // Names: locale order, a second click reverses.
    const QCollator collator;
    // The last case left the grid sorted by Folders, so the first click here starts a new sort.
    // Names begin in ascending order, unlike the number columns, which begin with the largest.
    for (bool reversed : {false, true}) {
        ClickHeader(*form, TColumn::Name);
        const std::vector<std::string> names = Column(*form, TColumn::Name);
        for (std::size_t r = 1; r < names.size(); ++r) {
            const int order = collator.compare(QString::fromStdString(names[r - 1]), QString::fromStdString(names[r]));
            EXPECT_TRUE(reversed ? order >= 0 : order <= 0) << names[r - 1] << " | " << names[r];
        }
    }

    // Export and Find take the rows as shown.
    ClickHeader(*form, TColumn::RealSizeFiles);
    QTemporaryDir dir;
    const QString file = dir.filePath("sorted.txt");
    // Stands in for the save dialog: it supplies the file name, and returning true means the user
    // accepted. The lambda refers to file, which must live until the export has run.
    form->ExecuteSaveDialog = [&](QString &name) {
        name = file;
        return true;
    };
    form->Export1->trigger();
    std::ifstream in(file.toStdString(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    std::vector<std::string> lines;
    // Cuts the text at each CRLF, and anything after the last one would be dropped. The line count
    // below therefore also requires the last row to end with CRLF. The binary mode above keeps the
    // line ends as written.
    for (std::size_t at = 0, end; (end = all.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(all.substr(at, end - at));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(g.RowCount()));
    EXPECT_EQ(std::count(lines[0].begin(), lines[0].end(), ';'), 12) << lines[0]; // the 13 captions of the listing
    for (int r = 1; r < g.RowCount(); ++r) EXPECT_EQ(lines[r].substr(0, lines[r].find(';')), g.Cells(0, r)) << r;
    const std::string first = g.Cells(Col(TColumn::Name), 2);
    // The search starts on row 1 and looks down for the name shown in row 2, so it has to stop
    // there if it follows the sorted order.
    g.SetCurrent(0, 1);
    form->FindText = first;
    form->FindDown = true;
    form->FindNextMatch();
    EXPECT_EQ(g.Row(), 2);

    // Every new listing comes in its own order without a mark.
    form->Files1->trigger();
    EXPECT_EQ(g.SortColumn(), -1);
    EXPECT_EQ(Column(*form, TColumn::ID), listed);
}

TEST_F(GridTest, EnterBackspaceAltUpAndCopy) {
    auto form = ScannedBasic();
    TStringGrid &g = *form->grd;
    // The cases run in order on one window, and each starts where the last one ended. Enter and
    // Alt+Up add entries, giving 2 and then 3. Backspace moves back twice and keeps all 3. The
    // last Enter starts from the first entry, so the two ahead of it are dropped and one is added:
    // 2. Beeps are a running total.
    const struct {
        const char *select; // row to make current by its name; null: keep
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        const char *title; // after the key
        int history;       // entries after the key
        int beeps;
    } cases[] = {
        {"C:\\Documents\\Projects", Qt::Key_Return, {}, "Volarix - C:\\Documents\\Projects", 2, 0},
        {nullptr, Qt::Key_Up, Qt::AltModifier, "Volarix - C:\\Documents", 3, 0}, // recorded like a drill-down
        {nullptr, Qt::Key_Backspace, {}, "Volarix - C:\\Documents\\Projects", 3, 0},
        {nullptr, Qt::Key_Backspace, {}, "Volarix - C:\\", 3, 0},
        {nullptr, Qt::Key_Up, Qt::AltModifier, "Volarix - C:\\", 3, 1}, // nothing above the volume
        {"C:\\Documents", Qt::Key_Enter, Qt::KeypadModifier, "Volarix - C:\\Documents", 2, 1},
    };
    for (const auto &c : cases) {
        if (c.select) {
            const int row = RowNamed(*form, c.select);
            ASSERT_GT(row, 0) << c.select;
            g.SetRow(row);
        }
        Key(*form, c.key, c.mods);
        EXPECT_EQ(Title(*form), c.title) << c.key;
        EXPECT_EQ(form->History.size(), static_cast<std::size_t>(c.history)) << c.key;
        EXPECT_EQ(Beeps(), c.beeps) << c.key;
    }
    // Enter on a file row beeps, as the double click does.
    form->ShowFiles1->trigger();
    const std::vector<std::string> types = Column(*form, TColumn::Type);
    // The offset found counts from 0, so a first FILE at offset 2 is grid row 3. Without a file
    // row the result would lie one past the last row.
    const int fileRow = static_cast<int>(std::find(types.begin(), types.end(), "FILE") - types.begin()) + 1;
    g.SetRow(fileRow);
    Key(*form, Qt::Key_Return);
    EXPECT_EQ(Beeps(), 2);
    EXPECT_EQ(Title(*form), "Volarix - C:\\Documents");

    // Ctrl+C: the full paths of the selected rows, whatever Include Path says.
    form->IncludePath1->trigger();
    g.SetRow(1);
    Key(*form, Qt::Key_Down, Qt::ShiftModifier);
    ASSERT_EQ(g.Selection().bottom(), 2);
    Key(*form, Qt::Key_C, Qt::ControlModifier);
    // Switched back before the expectation is built, because the Name cells must show full paths
    // again to be compared with what was copied while the option was off.
    form->IncludePath1->trigger();
    std::string expected;
    for (int r = 1; r <= 2; ++r) expected += g.Cells(Col(TColumn::Name), r) + "\n";
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), expected);
}

TEST_F(GridTest, TooltipsShowCutTextsOnly) {
    auto form = ScannedBasic();
    TStringGrid &g = *form->grd;
    const int row = RowNamed(*form, "C:\\Documents\\Projects");
    ASSERT_GT(row, 0);
    const QRect cell = g.visualRect(g.model()->index(row - 1, Col(TColumn::Name)));
    EXPECT_EQ(form->grdHint(Col(TColumn::Name), row, cell), QString());
    g.SetColWidths(Col(TColumn::Name), 60);
    // The rectangle is fetched again after the column was narrowed, since the earlier one still
    // has the old width and the hint depends on whether the text fits the rectangle passed in.
    const QRect narrow = g.visualRect(g.model()->index(row - 1, Col(TColumn::Name)));
    EXPECT_EQ(form->grdHint(Col(TColumn::Name), row, narrow), "C:\\Documents\\Projects");
    // A number cut in its column.
    g.SetCells(Col(TColumn::RealSizeFiles), row, "4.295.003.747.000.000");
    const QRect number = g.visualRect(g.model()->index(row - 1, Col(TColumn::RealSizeFiles)));
    EXPECT_EQ(form->grdHint(Col(TColumn::RealSizeFiles), row, number), "4.295.003.747.000.000");
}

TEST_F(GridTest, TheReleaseEndingADoubleClickIsNoClickOnTheNewListing) {
    auto form = ScannedBasic();
    TStringGrid &g = *form->grd;
    const int row = RowNamed(*form, "C:\\Documents");
    ASSERT_GT(row, 0);
    // The cell has to be in view first, otherwise the centre computed for the click could lie
    // outside the viewport.
    g.scrollTo(g.model()->index(row - 1, 3));
    QTest::mouseDClick(g.viewport(), Qt::LeftButton, {}, g.visualRect(g.model()->index(row - 1, 3)).center());
    ASSERT_EQ(Title(*form), "Volarix - C:\\Documents");
    // The final release of the double click arrives when the grid already shows the new listing.
    // Taken as a click, it would replace the listing's status with a cell's text, as the real
    // click below does.
    EXPECT_EQ(form->StatusText(), g.Model().Listing()->Status);
    // The next click is a click again.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    // The wait before this is longer than the double-click interval, so this press is not joined
    // to the earlier ones.
    QTest::mouseClick(g.viewport(), Qt::LeftButton, {}, g.visualRect(g.model()->index(0, 3)).center());
    EXPECT_EQ(form->StatusText(), g.Cells(3, 1));
}

} // namespace
