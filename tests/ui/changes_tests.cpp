// Tools > "Compare With...": the older side is read beside the drive shown;
// the view "Changes" in the grid lists what the command line's --diff
// --files lists, the listings gain change columns and the treemap can show
// growth.
#include "ui_test_util.h"

#include "analysis/ExportText.h"
#include "analysis/Listing.h"
#include "analysis/ScanDiff.h"
#include "ui/ChangesView.h"
#include "ui/FilterLine.h"
#include "analysis/TreemapLayout.h"
#include "ui/TreemapView.h"
#include "ui/fProgress.h"

#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <vector>

namespace {

// RFC 4180 records (quoted fields may hold commas, quotes and line breaks).
std::vector<std::vector<std::string>> CsvRecords(const std::string &text) {
    std::vector<std::vector<std::string>> records(1, std::vector<std::string>(1));
    bool quoted = false;
    for (std::size_t k = 0; k < text.size(); ++k) {
        const char c = text[k];
        if (quoted) {
            if (c != '"') records.back().back() += c;
            else if (k + 1 < text.size() && text[k + 1] == '"')
                records.back().back() += text[++k];
            else
                quoted = false;
        } else if (c == '"')
            quoted = true;
        else if (c == ',')
            records.back().emplace_back();
        else if (c == '\n')
            records.emplace_back(1);
        else if (c != '\r')
            records.back().back() += c;
    }
    if (records.back() == std::vector<std::string>(1)) records.pop_back();
    return records;
}

using TField = TChangesView::TField;

// A path as the csv writes it (its escapes), read back as a field.
std::string CsvPath(const std::string &path) {
    std::string field;
    AppendCsvName(path, field);
    return CsvRecords(field).at(0).at(0);
}

std::string Signed(std::int64_t change, char unit) {
    std::string text;
    AppendSignedSize(change, unit, TNumberFormat::System(), text);
    return text;
}

class ChangesTest : public WindowTest {
protected:
    // Compares the window's scan with the source at older.
    static void CompareWith(TForm1 &form, const std::string &older) {
        form.ExecuteCompareDialog = [older](QString &fileName) {
            fileName = QString::fromStdString(older);
            return true;
        };
        form.CompareWith1->trigger();
    }
    // The records of `--diff OLDER --files` against newer, header first.
    static std::vector<std::vector<std::string>> DiffCsv(const std::string &older, const std::string &newer) {
        int status = -1;
        const std::string csv = RunCommand(std::string("'" VOLARIX_PROGRAM "' --diff '") + older +
                                               "' --export - --format csv --files '" + newer + "'",
                                           &status);
        EXPECT_EQ(status, 0);
        return CsvRecords(csv);
    }
    static std::string Cell(const TForm1 &form, TField field, int row) {
        return form.grd->Cells(TChangesView::GridColumn(field), row);
    }
    static bool InChangesView(const TForm1 &form) {
        return !form.History.empty() &&
               form.History[static_cast<std::size_t>(form.HistoryTop)].ID == TChangesView::kHistoryID &&
               form.grd->Model().Rows() != nullptr;
    }
    // A window that has scanned newer as drive C.
    std::unique_ptr<TForm1> Scanned(const std::string &newer) {
        std::string error;
        EXPECT_FALSE(platform::AddSource(newer, 0, &error).empty()) << error;
        auto form = NewForm();
        ClickDrive(*form, 'C');
        EXPECT_TRUE(form->Analysis.ScanDone);
        return form;
    }
    // The grid's Changes view against the csv of the same two sources: the
    // rows in the csv's order, every field in the unit shown, growth red
    // and shrink green; header clicks sort by value; a unit redraws it.
    void CheckAgainstCsv(const std::string &older, const std::string &newer) {
        auto form = Scanned(newer);
        const std::size_t drives = platform::Drives().size();
        CompareWith(*form, older);
        ASSERT_TRUE(InChangesView(*form));
        EXPECT_EQ(platform::Drives().size(), drives) << "the older side's drive stays in the table";
        const auto records = DiffCsv(older, newer);
        ASSERT_GT(records.size(), 1u);
        const int rows = static_cast<int>(records.size()) - 1;
        ASSERT_EQ(form->grd->RowCount() - 1, rows);
        EXPECT_EQ(form->StatusText().rfind(std::to_string(rows) + " changes since " + older, 0), 0u)
            << form->StatusText();
        EXPECT_NE(form->StatusText().find("files added, removed"), std::string::npos);
        std::map<std::string, std::int64_t> realChange;
        const struct {
            TField Field;
            int Csv;
            bool Change;
        } sizes[] = {{TField::RealChange, 4, true},  {TField::AllocatedChange, 7, true},
                     {TField::UsedChange, 10, true}, {TField::RealOld, 2, false},
                     {TField::RealNew, 3, false},    {TField::UsedNew, 9, false}};
        for (int r = 1; r <= rows; ++r) {
            const std::vector<std::string> &want = records[static_cast<std::size_t>(r)];
            SCOPED_TRACE(want[0]);
            ASSERT_EQ(want.size(), 13u);
            EXPECT_EQ(CsvPath(Cell(*form, TField::Path, r)), want[0]);
            EXPECT_EQ(Cell(*form, TField::Status, r), want[1]);
            for (const auto &s : sizes) {
                const std::int64_t v = std::stoll(want[static_cast<std::size_t>(s.Csv)]);
                EXPECT_EQ(Cell(*form, s.Field, r), s.Change ? Signed(v, 'B') : SizeText(v, 'B')) << s.Csv;
            }
            const std::int64_t files = std::stoll(want[11]);
            EXPECT_EQ(Cell(*form, TField::FilesChange, r), (files > 0 ? "+" : "") + want[11]);
            realChange[want[0]] = std::stoll(want[4]);
            const std::int64_t first = std::stoll(want[4]) != 0   ? std::stoll(want[4])
                                       : std::stoll(want[7]) != 0 ? std::stoll(want[7])
                                                                  : std::stoll(want[10]);
            const QColor colour = form->grd->Model().TextColour(TChangesView::GridColumn(TField::Path), r);
            EXPECT_EQ(colour, first > 0   ? QColor(Qt::red)
                              : first < 0 ? QColor(Qt::darkGreen)
                                          : QColor());
        }
        // Largest growth first, a second click the largest shrink first.
        const int col = TChangesView::GridColumn(TField::RealChange);
        for (const bool reversed : {false, true}) {
            form->grdHeaderClick(col);
            for (int r = 2; r <= rows; ++r) {
                const std::int64_t a = realChange.at(CsvPath(Cell(*form, TField::Path, r - 1)));
                const std::int64_t b = realChange.at(CsvPath(Cell(*form, TField::Path, r)));
                EXPECT_TRUE(reversed ? a <= b : a >= b) << reversed << " " << r;
            }
        }
        // Export writes the rows as shown, every column of the view.
        const std::string file = TempDir() + "/changes-export.txt";
        form->ExecuteSaveDialog = [file](QString &fileName) {
            fileName = QString::fromStdString(file);
            return true;
        };
        form->Export1->trigger();
        const std::string exported = ReadFileBytes(file);
        EXPECT_EQ(exported.rfind("\"Path\";\"Status\";\"Real Size (Change)\";", 0), 0u) << exported.substr(0, 200);
        EXPECT_NE(exported.find("\r\n\"" + Cell(*form, TField::Path, 1) + "\";" + Cell(*form, TField::Status, 1) + ";" +
                                Cell(*form, TField::RealChange, 1) + ";"),
                  std::string::npos);
        EXPECT_EQ(BoxText(), "Exported " + std::to_string(rows + 1) + " lines to " + file);
        form->MBytes1->trigger();
        ASSERT_TRUE(InChangesView(*form));
        EXPECT_EQ(Cell(*form, TField::RealChange, 1), Signed(std::stoll(records[1][4]), 'M'));
    }
};

TEST_F(ChangesTest, RowsAreTheCommandLineDiffOfTwoFixtures) {
    CheckAgainstCsv(FixtureImage("names"), FixtureImage("basic"));
}

// Two images of one volume, before and after known changes (additions,
// removals, growth, a move, a hard link, a record taken again).
TEST_F(ChangesTest, RowsAreTheCommandLineDiffOfOneVolumeBeforeAndAfter) {
    const std::string dir = TempDir() + "/changes-images";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    int status = -1;
    const std::string out = RunCommand("python3 '" VOLARIX_DIFF_TEST "' --images '" + dir + "' 2>&1", &status);
    if (status == 77) GTEST_SKIP() << out;
    ASSERT_EQ(status, 0) << out;
    CheckAgainstCsv(dir + "/before.img", dir + "/after.img");
    std::filesystem::remove_all(dir);
}

TEST_F(ChangesTest, ComparedWithItselfTheViewIsEmptyAndBackReturns) {
    auto form = ScannedBasic();
    const QString title = form->windowTitle();
    const int rows = form->grd->RowCount();
    const std::size_t drives = platform::Drives().size();
    CompareWith(*form, FixtureImage("basic"));
    ASSERT_TRUE(InChangesView(*form));
    EXPECT_EQ(form->windowTitle().toStdString(), "Volarix - Changes since " + FixtureImage("basic"));
    EXPECT_EQ(form->StatusText(), "No changes since " + FixtureImage("basic"));
    EXPECT_FALSE(form->grd->Model().RowHoldsData(1));
    // The view's columns are as wide as their captions while it is shown.
    const int name = ColumnIndex(TColumn::Name), files = ColumnIndex(TColumn::RealSizeFiles);
    EXPECT_GE(form->grd->ColWidths(name), 320);
    EXPECT_EQ(form->grd->Cells(files, 0), "Status");
    EXPECT_EQ(platform::Drives().size(), drives);
    EXPECT_EQ(form->Analysis.RootPath, "C:\\");
    EXPECT_EQ(Boxes(), 0);
    // Backspace returns to the listing shown before, which now has the change columns.
    QTest::keyClick(form->grd, Qt::Key_Backspace);
    EXPECT_FALSE(InChangesView(*form));
    EXPECT_EQ(form->windowTitle(), title);
    EXPECT_EQ(form->grd->RowCount(), rows);
    EXPECT_EQ(form->grd->ColWidths(name), 256);
    EXPECT_EQ(form->grd->Cells(files, 0), kColumnCaptions[files]);
    EXPECT_GT(form->grd->ColWidths(ColumnIndex(TColumn::RealSizeChange)), 0);
    EXPECT_EQ(form->grd->Cells(ColumnIndex(TColumn::RealSizeChange), 1), Signed(0, 'B'));
}

// Each listing row's change is its subtree's since the older scan, as the
// csv gives it for the folder (0 where the csv has no row); the columns
// sort, and go with a new scan.
TEST_F(ChangesTest, ChangeColumnsFollowTheListings) {
    const std::string older = FixtureImage("names");
    auto form = ScannedBasic();
    const int col = ColumnIndex(TColumn::RealSizeChange);
    EXPECT_EQ(form->grd->ColWidths(col), 0);
    CompareWith(*form, older);
    form->Directories1->trigger();
    ASSERT_NE(form->grd->Model().Listing(), nullptr);
    std::map<std::string, std::int64_t> csv;
    for (const auto &record : DiffCsv(older, FixtureImage("basic")))
        if (record[1] != "removed") csv[record[0]] = std::atoll(record[4].c_str());
    const TListing &listing = *form->grd->Model().Listing();
    int changed = 0;
    for (int r = 1; r < form->grd->RowCount(); ++r) {
        std::string path = CsvPath(form->grd->Cells(ColumnIndex(TColumn::Name), r));
        SCOPED_TRACE(path);
        // The root's own row, named ".", holds the root's sums.
        if (path == "C:\\.") path = "C:\\";
        const auto it = csv.find(path);
        const std::int64_t want = it == csv.end() ? 0 : it->second;
        EXPECT_EQ(CellValue(form->Analysis, listing, static_cast<std::size_t>(r - 1), TColumn::RealSizeChange), want);
        EXPECT_EQ(form->grd->Cells(col, r), Signed(want, 'B'));
        EXPECT_EQ(form->grd->Model().TextColour(col, r), want > 0   ? QColor(Qt::red)
                                                         : want < 0 ? QColor(Qt::darkGreen)
                                                                    : QColor());
        changed += want != 0;
    }
    EXPECT_GT(changed, 0);
    form->grdHeaderClick(col);
    const TListing &sorted = *form->grd->Model().Listing();
    for (std::size_t r = 1; r < sorted.Rows.size(); ++r)
        EXPECT_GE(CellValue(form->Analysis, sorted, r - 1, TColumn::RealSizeChange),
                  CellValue(form->Analysis, sorted, r, TColumn::RealSizeChange));
    // Under a filter the older side's sums (of everything) would show what
    // it hides as shrink: the columns go, and come back when it is cleared.
    form->FilterLine->PatternsEdit->setText("!*.bin !*.txt");
    ASSERT_TRUE(form->FilterLine->Apply());
    EXPECT_EQ(form->grd->ColWidths(col), 0);
    EXPECT_EQ(form->grd->Cells(col, 1), "");
    form->FilterLine->Clear();
    EXPECT_GT(form->grd->ColWidths(col), 0);
    EXPECT_NE(form->grd->Cells(col, 1), "");
    // A new scan: the comparison no longer applies.
    form->mnuScan->trigger();
    EXPECT_FALSE(form->Changes->Loaded());
    EXPECT_EQ(form->grd->ColWidths(col), 0);
    EXPECT_EQ(form->grd->Cells(col, 1), "");
    EXPECT_FALSE(form->GrowthColours1->isEnabled());
}

// Coloured by growth, a file's tile is red where it grew, green where it
// shrank and grey where it did not.
TEST_F(ChangesTest, TheTreemapColoursTilesByGrowth) {
    auto form = ScannedBasic();
    EXPECT_FALSE(form->GrowthColours1->isEnabled());
    CompareWith(*form, FixtureImage("names"));
    ASSERT_TRUE(form->GrowthColours1->isEnabled());
    form->resize(1000, 800);
    form->Treemap1->trigger();
    form->GrowthColours1->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!form->Treemap->Pending(), 20000);
    ASSERT_FALSE(form->Treemap->Picture().isNull());
    EXPECT_FALSE(form->Treemap->ExtensionColour("txt").has_value());
    const auto growth = form->Changes->GrowthOf(form->Analysis, form->SizeBasis);
    const QImage &picture = form->Treemap->Picture();
    const TTreemapLayout &layout = form->Treemap->Layout();
    int seen[3] = {};
    // The centre pixel of every file tile wide enough to have one of its own.
    for (std::int32_t t = 0; t < static_cast<std::int32_t>(layout.Tiles.size()); ++t) {
        const TTreemapTile &tile = layout.Tiles[static_cast<std::size_t>(t)];
        if (tile.Rest || !layout.Leaf(t) || tile.Rect.X1 - tile.Rect.X0 < 4 || tile.Rect.Y1 - tile.Rect.Y0 < 4)
            continue;
        const QPoint centre(static_cast<int>((tile.Rect.X0 + tile.Rect.X1) / 2),
                            static_cast<int>((tile.Rect.Y0 + tile.Rect.Y1) / 2));
        const std::int32_t entry = form->Treemap->EntryAt(centre);
        if (entry < 0 || form->Analysis.RowOfEntry(entry) >= 0) continue;
        const QRgb c = picture.pixel(centre);
        const int g = growth(entry);
        ++seen[g + 1];
        const bool red = qRed(c) > qGreen(c) && qRed(c) > qBlue(c);
        const bool green = qGreen(c) > qRed(c) && qGreen(c) > qBlue(c);
        const bool grey = qRed(c) == qGreen(c) && qGreen(c) == qBlue(c);
        EXPECT_TRUE(g > 0 ? red : g < 0 ? green : grey) << entry << " grew " << g;
    }
    EXPECT_GT(seen[2] + seen[0], 0);
    // Unticked, the extensions' colours come back.
    form->GrowthColours1->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!form->Treemap->Pending(), 20000);
    EXPECT_TRUE(form->Treemap->ExtensionColour("txt").has_value());
}

// Cancel in the progress window stops the read of the older side: nothing
// is compared, and no box says so.
TEST_F(ChangesTest, CancelStopsTheReadOfTheOlderSide) {
    auto form = ScannedBasic();
    const std::size_t drives = platform::Drives().size();
    QTimer::singleShot(0, form.get(), [&form] { emit form->frm_Progress->CancelClick(); });
    CompareWith(*form, FixtureImage("names"));
    EXPECT_FALSE(form->Changes->Loaded());
    EXPECT_FALSE(InChangesView(*form));
    EXPECT_EQ(Boxes(), 0);
    EXPECT_NE(form->StatusText().find("comparison cancelled"), std::string::npos) << form->StatusText();
    EXPECT_EQ(platform::Drives().size(), drives);
    EXPECT_FALSE(form->Busy());
    // The next comparison runs.
    CompareWith(*form, FixtureImage("names"));
    EXPECT_TRUE(InChangesView(*form));
}

TEST_F(ChangesTest, AnUnreadableOlderSideIsOneLineInABox) {
    auto form = ScannedBasic();
    const std::size_t drives = platform::Drives().size();
    const std::string status = form->StatusText();
    for (const std::string &older : {FixtureImage("notntfs_fat32"), TempDir() + "/missing.img"}) {
        SCOPED_TRACE(older);
        const int boxes = Boxes();
        CompareWith(*form, older);
        EXPECT_EQ(Boxes(), boxes + 1);
        EXPECT_EQ(BoxText().rfind(older + ": ", 0), 0u) << BoxText();
        EXPECT_GT(BoxText().size(), older.size() + 2);
        EXPECT_EQ(BoxText().find('\n'), std::string::npos) << BoxText();
        EXPECT_FALSE(form->Changes->Loaded());
        EXPECT_FALSE(InChangesView(*form));
        EXPECT_EQ(platform::Drives().size(), drives);
        EXPECT_EQ(form->StatusText(), status);
    }
    EXPECT_EQ(form->Analysis.RootPath, "C:\\");
}

} // namespace
