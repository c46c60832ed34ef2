// The main window driven through its menu items, as a user would.
#include "ui_test_util.h"

#include "patched_image.h"

#include "platform/drives/DriveTable.h"
#include "test_util.h"
#include "ui/TreemapView.h"
#include "ui/fAbout.h"
#include "ui/fProgress.h"
#include "volume/VolumeUtils.h"

#include <QActionGroup>
#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSplitter>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

std::string Status(const TForm1 &f) { return f.StatusText(); }

// SetUp has already dropped every drive and forgotten the settings, so what shows here are the
// window's own defaults. No drive is chosen, which is why the root path and the history are both
// empty.
TEST_F(WindowTest, StartState) {
    auto form = NewForm();
    EXPECT_EQ(form->windowTitle().toStdString(), "Volarix");
    EXPECT_EQ(QApplication::applicationName().toStdString(), "Volarix");
    EXPECT_FALSE(form->windowIcon().isNull());
    // Wide enough for every column of a listing at its first width.
    EXPECT_EQ(form->frameGeometry().width(), 1150);
    EXPECT_EQ(form->SizeUnit, 'B');
    EXPECT_EQ(Status(*form), "");
    EXPECT_TRUE(form->RootPath().empty());
    EXPECT_TRUE(form->History.empty());

    TStringGrid &g = *form->grd;
    // Until a listing is built the grid has 9 columns, fewer than a listing's kGridColumnCount.
    // ASSERT stops the test here, since the loop below reads all nine by index.
    ASSERT_EQ(g.ColCount(), 9);
    EXPECT_EQ(g.RowCount(), 2);
    const int widths[9] = {40, 40, 40, 256, 80, 80, 80, 80, 80};
    for (int c = 0; c < 9; ++c) {
        EXPECT_EQ(g.ColWidths(c), widths[c]) << c;
        EXPECT_EQ(g.Cells(c, 0), "") << c;
        EXPECT_EQ(g.Cells(c, 1), "") << c;
    }
    // Rows of 15 pixels and the line under each; the header as high.
    EXPECT_EQ(g.DefaultRowHeight(), 15);
    EXPECT_EQ(g.verticalHeader()->defaultSectionSize(), 16);
    EXPECT_EQ(g.horizontalHeader()->height(), 16);
    EXPECT_FALSE(g.verticalHeader()->isVisible());

    EXPECT_TRUE(form->Bytes1->isChecked());
    EXPECT_FALSE(form->KBytes1->isChecked());
    EXPECT_TRUE(form->IncludePath1->isChecked());
    EXPECT_TRUE(form->ShowDirectories1->isChecked());
    EXPECT_FALSE(form->ShowFiles1->isChecked());
    EXPECT_TRUE(form->UnitGroup->isExclusive());
    // The four fixed units and Auto share one exclusive group, so ticking one clears the others.
    // Auto has to stay last for the check on back() below.
    EXPECT_EQ(form->UnitGroup->actions().size(), 5);
    EXPECT_EQ(form->UnitGroup->actions().back()->text(), "&Auto");

    // Commands on the bar itself, submenus between them.
    QList<QAction *> bar = form->MainMenu1->actions();
    QStringList captions;
    for (QAction *a : bar) captions << a->text();
    EXPECT_EQ(captions, QStringList({"&Drive", "&Scan!", "&Back!", "&Tools", "&View", "Help", "&Quit!"}));
    // With no submenu behind it, Scan! runs straight from a click on the bar.
    EXPECT_EQ(form->mnuScan->menu(), nullptr);
    EXPECT_EQ(form->Parent1->shortcut(), QKeySequence(Qt::ALT | Qt::Key_Left));
    EXPECT_EQ(form->Find1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_F));
    EXPECT_EQ(form->FindNext1->shortcut(), QKeySequence(Qt::Key_F3));

    EXPECT_FALSE(form->tm->isActive());
    EXPECT_EQ(form->tm->interval(), 1000);
    EXPECT_FALSE(form->frm_Progress->isVisible());
}

// A run after a closed one comes back as it was left: place and size, column
// widths and order, unit, View ticks, the treemap pane and its share, the file
// dialogs' folder. A first run shows the fixed start state.
TEST_F(WindowTest, RemembersBetweenRuns) {
    AddImage("basic");
    // These are logical column numbers, which stay with a column when the user drags it. Widths
    // and cells are addressed by them; the order on screen has to be asked of the header with
    // visualIndex.
    const int name = ColumnIndex(TColumn::Name), real = ColumnIndex(TColumn::RealSizeFiles),
              share = ColumnIndex(TColumn::Share);
    const QRect place(40, 30, 1000, 700);
    const std::string folder = TempDir();
    {
        // The inner block makes the first window a run of its own: it is closed and destroyed
        // before the second is built, so whatever the second one knows has come from the stored
        // settings. The image stays in the drive table, which only TearDown empties, so C can be
        // chosen again.
        auto form = NewForm();
        EXPECT_EQ(form->SizeUnit, 'B');
        EXPECT_TRUE(form->IncludePath1->isChecked());
        EXPECT_FALSE(form->ShowFiles1->isChecked());
        EXPECT_FALSE(form->Treemap->isVisible());
        EXPECT_TRUE(form->DialogFolder().isEmpty());
        ClickDrive(*form, 'C');
        form->MBytes1->trigger();
        form->IncludePath1->trigger();
        form->ShowFiles1->trigger();
        form->Treemap1->trigger();
        // A splitter scales the sizes it is given to the room it has, so only their ratio can be
        // relied on later. 100 to 400 is 1 to 4, and the check after the restart asks for more
        // than 1 to 3, leaving some slack for rounding and the new window size.
        qobject_cast<QSplitter *>(form->Treemap->parentWidget())->setSizes({100, 400});
        form->grd->SetColWidths(name, 300);
        form->grd->SetColWidths(real, 123);
        QHeaderView *header = form->grd->horizontalHeader();
        // moveSection takes positions on screen, not logical numbers. Share lands where Name was
        // and Name moves along, so Share's visual index is now the smaller of the two.
        header->moveSection(header->visualIndex(share), header->visualIndex(name));
        // A new listing keeps the order.
        form->KBytes1->trigger();
        EXPECT_LT(header->visualIndex(share), header->visualIndex(name));
        // A full file path goes in and only its folder is kept: DialogFolder later returns the
        // path without "/x.txt".
        form->RememberDialogFolder(QString::fromStdString(folder + "/x.txt"));
        form->setGeometry(place);
        form->close();
    }
    // Checked before the second window exists, so the file must have been written by the first
    // one. The path relies on XDG_CONFIG_HOME being set for the test run.
    EXPECT_TRUE(QFile::exists(qEnvironmentVariable("XDG_CONFIG_HOME") + "/Volarix/Volarix.conf"));
    auto form = NewForm();
    EXPECT_EQ(form->geometry(), place);
    EXPECT_EQ(form->SizeUnit, 'K');
    EXPECT_TRUE(form->KBytes1->isChecked());
    EXPECT_FALSE(form->IncludePath1->isChecked());
    EXPECT_TRUE(form->ShowFiles1->isChecked());
    EXPECT_TRUE(form->Treemap1->isChecked());
    ASSERT_TRUE(form->Treemap->isVisible());
    const QList<int> sizes = qobject_cast<QSplitter *>(form->Treemap->parentWidget())->sizes();
    EXPECT_LT(sizes[0] * 3, sizes[1]);
    EXPECT_EQ(form->DialogFolder().toStdString(), folder);
    // The kept width of Name applies even to the empty grid before a scan. It is checked again
    // after the scan, because the listing sets up its columns anew and must not put the default
    // widths back. Share was moved but never resized, so it keeps the default width, and ID stays
    // hidden at 0.
    EXPECT_EQ(form->grd->ColWidths(name), 300);
    ClickDrive(*form, 'C');
    EXPECT_EQ(form->grd->ColWidths(name), 300);
    EXPECT_EQ(form->grd->ColWidths(real), 123);
    EXPECT_EQ(form->grd->ColWidths(share), TStringGrid::kDefaultColWidth);
    EXPECT_EQ(form->grd->ColWidths(ColumnIndex(TColumn::ID)), 0);
    QHeaderView *header = form->grd->horizontalHeader();
    EXPECT_LT(header->visualIndex(share), header->visualIndex(name));
    // The listing follows the kept ticks.
    EXPECT_EQ(form->grd->Cells(name, 1).find('\\'), std::string::npos);
    EXPECT_GT(form->Analysis.FileOrder().size(), 0u);
    // Forgotten, the next run is a first run again.
    form.reset();
    // The settings are forgotten only after the window is gone, so nothing it stores on its way
    // out can bring them back before the next one reads them.
    TForm1::ForgetSettings();
    form = NewForm();
    EXPECT_EQ(form->SizeUnit, 'B');
    EXPECT_FALSE(form->Treemap->isVisible());
    EXPECT_EQ(form->frameGeometry().width(), 1150);
}

// Letters are handed out in the order the images are added, starting at C, so clus512 is C and
// clus64k is D.
TEST_F(WindowTest, DriveMenuListsFixedDrivesWithLabels) {
    AddImage("clus512");
    AddImage("clus64k");
    auto form = NewForm();
    QList<QAction *> items = DriveItems(*form);
    ASSERT_EQ(items.size(), 2);
    const char letters[] = {'C', 'D'};
    for (int i = 0; i < 2; ++i) {
        const std::string root = std::string(1, letters[i]) + ":\\";
        EXPECT_EQ(items[i]->objectName().toStdString(), std::string("DRIVE_") + letters[i]);
        EXPECT_EQ(items[i]->text().toStdString(), std::string(1, letters[i]) + ": " + GetVolumeLabel(root));
    }
    // Without this the text check above would also pass for drives with no label at all, as both
    // sides would end after the colon and space.
    EXPECT_FALSE(GetVolumeLabel("C:\\").empty());
}

// The reports are fed in by hand, without a scan. The mark has four positions, so turn 4 shows the
// same dash as turn 0.
TEST_F(WindowTest, TheFileSortTurnsItsMarkEveryReport) {
    auto form = NewForm();
    const char *const texts[] = {"Sorting files ... -", "Sorting files ... \\", "Sorting files ... |",
                                 "Sorting files ... /", "Sorting files ... -"};
    for (int turn = 0; turn < 5; ++turn) {
        form->ShowScanProgress({TScanStep::SortingFiles, turn});
        EXPECT_EQ(form->StatusText(), texts[turn]);
    }
}

TEST_F(WindowTest, AScanOfAnMftCutShortStopsForNoBox) {
    // Cut inside $MFT: the records past the cut are counted, not asked for
    // one by one in boxes.
    PatchedImage image("basic");
    // The image ends 300 bytes past the start of record 1000, so the cut falls within a record
    // instead of neatly between two. It has to be made before Save, which writes the bytes out and
    // supplies the path for AddSource.
    image.Bytes.resize(image.Record(1000) + 300);
    std::string error;
    ASSERT_FALSE(platform::AddSource(image.Save(), 0, &error).empty()) << error;
    auto form = NewForm();
    ClickDrive(*form, 'C');
    // The scan still counts as complete. What was lost shows only as a note after the dash in the
    // status text, where a healthy fixture would have kScanNote.
    EXPECT_TRUE(form->Analysis.ScanDone);
    EXPECT_EQ(Boxes(), 0);
    EXPECT_NE(form->StatusText().find(" \u2014 "), std::string::npos) << form->StatusText();
    EXPECT_NE(form->StatusText().find("could not be"), std::string::npos) << form->StatusText();
}

TEST_F(WindowTest, ScanShowsTheFirstListing) {
    AddImage("clus64k");
    auto form = NewForm();
    std::vector<std::string> captions;
    std::vector<std::string> statusTexts;
    // The window's own hook is kept and called from the wrapper; replacing it outright would leave
    // the caption and the status text without updates, and nothing to record. The texts are
    // compared before and after each call, so many reports within one step add a single entry.
    auto progressed = form->Analysis.Hooks.Progressed;
    form->Analysis.Hooks.Progressed = [&](const TScanProgress &p) {
        const std::string caption = form->frm_Progress->windowTitle().toStdString();
        const std::string status = form->StatusText();
        progressed(p);
        if (form->frm_Progress->windowTitle().toStdString() != caption)
            captions.push_back(form->frm_Progress->windowTitle().toStdString());
        if (form->StatusText() != status) statusTexts.push_back(form->StatusText());
    };
    // A bar left at 100 starts again from 0.
    form->frm_Progress->progress->setValue(100);
    // A value of -1 means not sampled yet. The first pump of the scan takes the samples, and as a
    // progress bar never reads below 0 here, later pumps leave them alone.
    int barAtStart = -1;
    bool timerOn = false, windowShown = false;
    auto pump = form->Analysis.Hooks.Pump;
    form->Analysis.Hooks.Pump = [&] {
        if (barAtStart < 0) {
            barAtStart = form->frm_Progress->progress->value();
            timerOn = form->tm->isActive();
            windowShown = form->frm_Progress->isVisible();
        }
        return pump();
    };

    ClickDrive(*form, 'C');

    EXPECT_EQ(captions, (std::vector<std::string>{"C:\\", "enumerating files", "parsing directories",
                                                  "calculating real file size"}));
    // front() on an empty vector is undefined, hence the ASSERT. Only the first text is compared,
    // since how many follow depends on how often the sort reports.
    ASSERT_FALSE(statusTexts.empty());
    EXPECT_EQ(statusTexts.front(), "Sorting files ... -");
    EXPECT_EQ(barAtStart, 0);
    EXPECT_TRUE(timerOn);
    EXPECT_TRUE(windowShown);
    EXPECT_FALSE(form->frm_Progress->isVisible());
    EXPECT_FALSE(form->tm->isActive());
    EXPECT_TRUE(form->Analysis.ScanDone);
    EXPECT_EQ(form->Analysis.ClusterSize, 65536);
    EXPECT_EQ(form->windowTitle().toStdString(), "Volarix - C:\\");
    ASSERT_EQ(form->History.size(), 1u);
    EXPECT_EQ(form->HistoryTop, 0);
    EXPECT_EQ(form->History[0].ID, 0);
    EXPECT_EQ(form->History[0].Path, "C:\\");

    const int dirs = static_cast<int>(form->Analysis.Dirs().size());
    ASSERT_GT(dirs, 1);
    EXPECT_EQ(Status(*form), std::to_string(dirs) + " directories found" + kScanNote);
    TStringGrid &g = *form->grd;
    ASSERT_EQ(g.ColCount(), kGridColumnCount);
    // Row 0 is the header, so a listing of n directories takes n + 1 rows and the data starts at
    // row 1.
    EXPECT_EQ(g.RowCount(), dirs + 1);
    for (int c = 0; c < kGridColumnCount; ++c) {
        EXPECT_EQ(g.Cells(c, 0), kColumnCaptions[c]);
        // The change columns only show while a comparison is loaded.
        const bool hidden = c <= 2 || c == 11 || c == 12 || IsChangeColumn(static_cast<TColumn>(c));
        // A hidden column is one of width 0. It still holds its cells, which is how the loop below
        // can read DIR from column 11.
        EXPECT_EQ(g.ColWidths(c), hidden ? 0 : c == 3 ? 256 : 80) << c;
    }
    for (int r = 1; r < g.RowCount(); ++r) {
        EXPECT_EQ(g.Cells(11, r), "DIR") << r;
        // rfind with start position 0 can match only at the very beginning, so a result of 0 means
        // the name starts with the root path.
        EXPECT_EQ(g.Cells(3, r).rfind("C:\\", 0), 0u) << g.Cells(3, r);
    }
    EXPECT_EQ(g.Row(), 1);
    EXPECT_EQ(g.Col(), 0);
    EXPECT_EQ(g.TopRow(), 1);

    // The timer copies the percentage, halves to the even neighbour.
    const struct {
        double progress;
        int bar;
    } rounding[] = {{2.5, 2}, {3.5, 4}, {99.5, 100}, {41.4, 41}, {0.5, 0}};
    // The timer slot is called directly instead of waiting out its 1000 ms interval. Halves go to
    // the even side: 2.5 gives 2 and 3.5 gives 4, while 41.4 is no half and simply gives 41.
    for (const auto &r : rounding) {
        // The value a scan would have reached by now.
        const_cast<TNTFSVolume *>(form->Analysis.Volume())->Progress = r.progress;
        form->tmTimer();
        EXPECT_EQ(form->frm_Progress->progress->value(), r.bar) << r.progress;
    }

    // Scanning again rebuilds everything and starts from the first listing.
    form->History.push_back({5, "C:\\."});
    // A second history entry is made current, so that the size of 1 after the rescan shows the
    // history was really reset and not merely left as it was.
    form->HistoryTop = 1;
    form->mnuScan->trigger();
    EXPECT_EQ(form->History.size(), 1u);
    EXPECT_EQ(form->grd->RowCount(), dirs + 1);
    EXPECT_EQ(Status(*form), std::to_string(dirs) + " directories found" + kScanNote);
}

TEST_F(WindowTest, ResetHistoryLeavesOneRootEntry) {
    auto form = NewForm();
    form->History = {{0, "X"}, {40, "C:\\Docs"}, {42, "C:\\Docs\\Sub"}};
    form->HistoryTop = 2;
    // The new entry must take its path from the analysis, not from the old first entry "X". With
    // no root path there is still exactly one entry, with ID 0 and an empty path, so HistoryTop 0
    // remains a valid index.
    form->Analysis.RootPath = "D:\\";
    form->ResetHistory();
    ASSERT_EQ(form->History.size(), 1u);
    EXPECT_EQ(form->History[0].ID, 0);
    EXPECT_EQ(form->History[0].Path, "D:\\");
    EXPECT_EQ(form->HistoryTop, 0);
    form->Analysis.RootPath.clear();
    form->ResetHistory();
    ASSERT_EQ(form->History.size(), 1u);
    EXPECT_EQ(form->History[0].Path, "");
}

TEST_F(WindowTest, UnitsChangeTheSizeColumns) {
    AddImage("clus64k");
    auto form = NewForm();
    ClickDrive(*form, 'C');
    const TListing *listing = form->grd->Model().Listing();
    ASSERT_NE(listing, nullptr);
    // A row of the listing is a number with a flag bit marking directories; masking the bit off
    // leaves the index into Dirs(). Rows[0] is the grid's row 1, as the grid counts its header.
    const TDirTotals &first = form->Analysis.Dirs()[listing->Rows[0] & ~kDirRowFlag];
    const std::string status = Status(*form);
    const struct {
        QAction *item;
        char unit;
    } units[] = {{form->KBytes1, 'K'}, {form->MBytes1, 'M'}, {form->GBytes1, 'G'}, {form->Bytes1, 'B'}};
    // The window starts in bytes, so B comes last and every trigger is a real change of unit. The
    // expected texts are worked out from the raw sizes each time, so no rounding is carried from
    // one unit to the next.
    for (const auto &u : units) {
        u.item->trigger();
        EXPECT_EQ(form->SizeUnit, u.unit);
        for (QAction *a : form->UnitGroup->actions()) EXPECT_EQ(a->isChecked(), a == u.item);
        EXPECT_EQ(form->grd->Cells(4, 1), SizeText(first.RealSizeFiles, u.unit)) << u.unit;
        EXPECT_EQ(form->grd->Cells(7, 1), SizeText(first.RealSizeSubdirs, u.unit)) << u.unit;
        // The scan's note goes with the next listing.
        EXPECT_EQ(Status(*form) + kScanNote, status);
    }
    EXPECT_EQ(Beeps(), 0);
}

TEST_F(WindowTest, ViewTogglesAndAllCommands) {
    AddImage("clus64k");
    auto form = NewForm();
    ClickDrive(*form, 'C');
    TStringGrid &g = *form->grd;
    const int dirs = static_cast<int>(form->Analysis.Dirs().size());

    form->IncludePath1->trigger();
    EXPECT_FALSE(form->IncludePath1->isChecked());
    for (int r = 1; r < g.RowCount(); ++r) EXPECT_EQ(g.Cells(3, r).find(":\\"), std::string::npos) << g.Cells(3, r);
    form->IncludePath1->trigger();
    EXPECT_EQ(g.Cells(3, 1).rfind("C:\\", 0), 0u);

    form->ShowFiles1->trigger();
    ASSERT_TRUE(form->ShowFiles1->isChecked());
    const TListing *withFiles = g.Model().Listing();
    ASSERT_NE(withFiles, nullptr);
    // The count is copied out at once, because the commands below build other listings and the
    // pointer should not be relied on after them.
    const int files = withFiles->FileCount;
    ASSERT_GT(files, 0);
    EXPECT_EQ(Status(*form), std::to_string(files) + " files and " + std::to_string(dirs) + " directories found");
    EXPECT_EQ(g.RowCount(), files + dirs + 1);
    // Directories come before files: row dirs is the last directory and row dirs + 1 the first
    // file. A file has nothing below it, so its subdirectory size in column 7 is blank, not 0.
    EXPECT_EQ(g.Cells(11, dirs), "DIR");
    EXPECT_EQ(g.Cells(11, dirs + 1), "FILE");
    EXPECT_EQ(g.Cells(7, dirs + 1), "");

    // Only files: the file rows start at row 1.
    form->ShowDirectories1->trigger();
    EXPECT_EQ(Status(*form), std::to_string(files) + " files and 0 directories found");
    EXPECT_EQ(g.Cells(11, 1), "FILE");

    // Neither: the header and one empty row.
    form->ShowFiles1->trigger();
    EXPECT_EQ(Status(*form), "0 directories found");
    ASSERT_EQ(g.RowCount(), 2);
    for (int c = 0; c < 13; ++c) EXPECT_EQ(g.Cells(c, 1), "") << c;
    EXPECT_EQ(g.Cells(3, 0), "Name");

    // All Directories ignores both toggles and keeps the current column.
    g.SetCurrent(5, 1);
    form->Directories1->trigger();
    EXPECT_EQ(Status(*form), std::to_string(dirs) + " directories found");
    EXPECT_EQ(g.RowCount(), dirs + 1);
    EXPECT_FALSE(form->ShowDirectories1->isChecked());
    // A first listing puts the cursor in column 0, so finding it in column 5 shows that this
    // command kept it.
    EXPECT_EQ(g.Col(), 5);
    EXPECT_EQ(g.Row(), 1);

    // All Files ticks Show Files and starts the history afresh.
    form->History.push_back({5, "C:\\."});
    form->HistoryTop = 1;
    form->Files1->trigger();
    EXPECT_TRUE(form->ShowFiles1->isChecked());
    EXPECT_EQ(form->History.size(), 1u);
    EXPECT_EQ(Status(*form), std::to_string(files) + " files and 0 directories found");
    EXPECT_EQ(form->windowTitle().toStdString(), "Volarix - C:\\");
    EXPECT_EQ(Beeps(), 0);
}

TEST_F(WindowTest, AltLeftGoesBack) {
    AddImage("clus64k");
    auto form = NewForm();
    ClickDrive(*form, 'C');
    // Qt fires a window's shortcuts only while that window is active, so it is activated and the
    // events are processed before any key is sent.
    form->activateWindow();
    QApplication::processEvents();
    const std::string volumeWide = form->grd->Cells(3, 1);
    // As if the root directory had been opened from the first listing.
    form->History.push_back({5, "C:\\."});
    form->HistoryTop = 1;
    // One more entry is put beyond HistoryTop. Going back must only move the index from 1 to 0;
    // the size of 3 checked below shows that no entry is removed.
    form->History.push_back({5, "C:\\."});
    // Shows the entry at HistoryTop, which is index 1 and not the last one pushed.
    form->ShowCurrent();
    EXPECT_EQ(form->windowTitle().toStdString(), "Volarix - C:\\.");
    form->grd->setFocus();
    QTest::keyClick(form->grd, Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(form->HistoryTop, 0);
    EXPECT_EQ(form->History.size(), 3u);
    EXPECT_EQ(form->windowTitle().toStdString(), "Volarix - C:\\");
    EXPECT_EQ(form->grd->Cells(3, 1), volumeWide);
    // Nothing further back: silence.
    QTest::keyClick(form->grd, Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(form->HistoryTop, 0);
    EXPECT_EQ(Beeps(), 0);
}

// Beeps() is a running total for the whole test: the unit, the path toggle, All Files and All
// Directories bring it to 4 one by one, and the silent commands must leave it unchanged.
TEST_F(WindowTest, BeepsWithoutADrive) {
    auto form = NewForm();
    // Scan without a drive: silence.
    form->mnuScan->trigger();
    EXPECT_EQ(Beeps(), 0);
    // A unit or view change before a scan keeps the new setting and beeps.
    form->KBytes1->trigger();
    EXPECT_EQ(Beeps(), 1);
    EXPECT_EQ(form->SizeUnit, 'K');
    EXPECT_TRUE(form->KBytes1->isChecked());
    form->IncludePath1->trigger();
    EXPECT_EQ(Beeps(), 2);
    EXPECT_FALSE(form->IncludePath1->isChecked());
    // All Files ticks Show Files even so; the listing only beeps.
    form->Files1->trigger();
    EXPECT_EQ(Beeps(), 3);
    EXPECT_TRUE(form->ShowFiles1->isChecked());
    form->Directories1->trigger();
    EXPECT_EQ(Beeps(), 4);
    // Still the 9 columns of the start state, so none of the refused commands began to build a
    // listing.
    EXPECT_EQ(form->grd->ColCount(), 9);
    EXPECT_EQ(form->windowTitle().toStdString(), "Volarix");
    // Back with nothing to go back to is silent.
    form->Parent1->trigger();
    EXPECT_EQ(Beeps(), 4);
}

TEST_F(WindowTest, VanishedSourceFailsTheDriveChoice) {
    AddImage("clus64k");
    const std::string copy = TempDir() + "/gone.img";
    // A copy is used because the file is deleted later, and the shared fixtures must survive for
    // other tests.
    WriteFileBytes(copy, ReadFileBytes(FixtureImage("clus512")));
    std::string error;
    ASSERT_EQ(platform::AddSource(copy, 0, &error), std::vector<char>{'D'}) << error;
    auto form = NewForm();
    ClickDrive(*form, 'C');
    const int rows = form->grd->RowCount();
    const std::string cell = form->grd->Cells(3, 1);
    // Deleted only once the menu has been built and C scanned, so D can still be chosen and there
    // is an earlier drive to lose.
    ASSERT_EQ(std::remove(copy.c_str()), 0);

    ClickDrive(*form, 'D');
    EXPECT_EQ(Beeps(), 1);
    EXPECT_EQ(Status(*form), "*ERROR* \u2014 D: " + copy + ": No such file or directory");
    // The failed choice does not fall back to C. The root path, the volume path and ScanDone are
    // all cleared even though the rows of C remain on screen, which is why the views beep
    // afterwards.
    EXPECT_TRUE(form->RootPath().empty());
    EXPECT_TRUE(form->Analysis.VolumePath.empty());
    EXPECT_FALSE(form->Analysis.ScanDone);
    // The grid keeps what it showed.
    EXPECT_EQ(form->grd->RowCount(), rows);
    EXPECT_EQ(form->grd->Cells(3, 1), cell);
    // Nothing to scan now, and the views beep.
    form->mnuScan->trigger();
    EXPECT_EQ(Beeps(), 1);
    form->MBytes1->trigger();
    EXPECT_EQ(Beeps(), 2);
}

TEST_F(WindowTest, CommandsAreRefusedWhileAScanRuns) {
    AddImage("clus512");
    AddImage("clus64k");
    auto form = NewForm();
    ClickDrive(*form, 'C');
    const int beepsBefore = Beeps();
    bool placeholderOnly = false;
    int pumps = 0;
    auto pump = form->Analysis.Hooks.Pump;
    form->Analysis.Hooks.Pump = [&] {
        // Only the first pump sends commands, and the counter goes up before they run, so a pump
        // nested inside them could not send them again. C was scanned before, so the single blank
        // row shows that its old listing is taken down before the scan pumps events.
        if (pumps++ == 0) {
            placeholderOnly =
                form->grd->RowCount() == 2 && form->grd->Cells(3, 1).empty() && form->grd->Cells(12, 1).empty();
            // The drive items head the menu, so index 1 is D. Were this accepted, the root path
            // would not be C at the end. This and the seven commands after it each beep once,
            // which makes the 8 expected below.
            form->mnuDrive->actions()[1]->trigger();
            form->mnuScan->trigger();
            form->KBytes1->trigger();
            form->ShowFiles1->trigger();
            form->IncludePath1->trigger();
            form->Files1->trigger();
            form->Directories1->trigger();
            form->Parent1->trigger();
            // Painting and the timer go on.
            form->grd->viewport()->repaint();
            form->tmTimer();
        }
        return pump();
    };
    form->mnuScan->trigger();
    EXPECT_GT(pumps, 0);
    EXPECT_TRUE(placeholderOnly);
    EXPECT_EQ(Beeps() - beepsBefore, 8);
    EXPECT_EQ(form->SizeUnit, 'B');
    // Triggering a checkable action flips its tick before the handler runs, so refusing a command
    // also means putting the ticks back. Otherwise the menu would show settings that the listing
    // does not follow.
    EXPECT_TRUE(form->Bytes1->isChecked());
    EXPECT_FALSE(form->KBytes1->isChecked());
    EXPECT_FALSE(form->ShowFiles1->isChecked());
    EXPECT_TRUE(form->IncludePath1->isChecked());
    // The scan of C went on to its end.
    EXPECT_EQ(form->RootPath(), "C:\\");
    EXPECT_TRUE(form->Analysis.ScanDone);
    EXPECT_EQ(Status(*form), std::to_string(form->Analysis.Dirs().size()) + " directories found" + kScanNote);
    EXPECT_FALSE(form->Busy());
}

// Filling a listing pumps events just as a scan does, so commands can arrive in the middle of it
// and have to be refused there too.
TEST_F(WindowTest, CommandsAreRefusedWhileAListingFills) {
    AddImage("clus64k");
    auto form = NewForm();
    ClickDrive(*form, 'C');
    bool busy = false;
    int beeps = -1;
    auto pump = form->Analysis.Hooks.Pump;
    form->Analysis.Hooks.Pump = [&] {
        // Here -1 marks that nothing has been tried yet. After the first pump it holds the beeps
        // of that one attempt, 2 for the two commands, and later pumps skip the block.
        if (beeps < 0) {
            busy = form->Busy();
            const int before = Beeps();
            form->GBytes1->trigger();
            form->ShowDirectories1->trigger();
            beeps = Beeps() - before;
        }
        return pump();
    };
    form->ShowFiles1->trigger();
    EXPECT_TRUE(busy);
    EXPECT_EQ(beeps, 2);
    EXPECT_TRUE(form->Bytes1->isChecked());
    EXPECT_TRUE(form->ShowDirectories1->isChecked());
    EXPECT_NE(Status(*form).find("files and"), std::string::npos);
}

TEST_F(WindowTest, ClosingDuringAScanEndsIt) {
    AddImage("clus64k");
    auto form = NewForm();
    int pumps = 0;
    auto pump = form->Analysis.Hooks.Pump;
    form->Analysis.Hooks.Pump = [&] {
        // The count is compared before it is raised, so Quit arrives on the fourth pump, when the
        // scan is well under way and its frames are still on the stack.
        if (pumps++ == 3) form->Quit1->trigger();
        return pump();
    };
    ClickDrive(*form, 'C');
    EXPECT_FALSE(form->Analysis.ScanDone);
    EXPECT_FALSE(form->Busy());
    EXPECT_FALSE(form->tm->isActive());
    EXPECT_FALSE(form->frm_Progress->isVisible());
    // The window must outlive the scan that is running inside it, so when ClickDrive returns it is
    // still open. The close itself waits for the next turn of the event loop.
    EXPECT_TRUE(form->isVisible());
    // The window closes once the scan has unwound.
    QApplication::processEvents();
    EXPECT_FALSE(form->isVisible());
}

TEST_F(WindowTest, AnErrorDuringAScanIsReportedAndLeavesNoDrive) {
    AddImage("clus64k");
    auto form = NewForm();
    ClickDrive(*form, 'C');
    int pumps = 0;
    auto pump = form->Analysis.Hooks.Pump;
    form->Analysis.Hooks.Pump = [&] {
        // The first scan has finished by the time this hook is set, so the count belongs to the
        // rescan alone and the throw hits it at its fourth pump, after the old listing has been
        // cleared.
        if (pumps++ == 3) throw std::runtime_error("read error");
        return pump();
    };
    form->mnuScan->trigger();
    // The exception must end within the window's command; if it got out, the checks below would
    // not be reached. The fixture's catcher counts the box in place of a real one, which would
    // wait for a user.
    EXPECT_EQ(Boxes(), 1);
    EXPECT_FALSE(form->Busy());
    EXPECT_FALSE(form->Analysis.ScanDone);
    EXPECT_FALSE(form->tm->isActive());
    EXPECT_FALSE(form->frm_Progress->isVisible());
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->grd->RowCount(), 2);
    EXPECT_EQ(form->grd->Cells(3, 1), "");
    // The half-built tables are out of reach: the views beep.
    form->KBytes1->trigger();
    form->Files1->trigger();
    // Two commands, two beeps: the failed scan itself reported through the box and did not beep as
    // well.
    EXPECT_EQ(Beeps(), 2);
    EXPECT_EQ(form->grd->RowCount(), 2);
}

TEST_F(WindowTest, ProgressWindow) {
    auto form = NewForm();
    Tfrm_Progress &p = *form->frm_Progress;
    const Qt::WindowFlags flags = p.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowSystemMenuHint));
    // 243 x 35 around the bar, and the Cancel button's row below it.
    EXPECT_EQ(p.size(), QSize(243, 66));
    // The bar leaves 8 pixels at the left and top and 10 at the right and below: 8 + 225 + 10 =
    // 243 and 8 + 17 + 10 = 35. The other 31 of the 66 pixels of height are the button's row.
    EXPECT_EQ(p.progress->geometry(), QRect(8, 8, 225, 17));
    EXPECT_EQ(p.progress->minimum(), 0);
    EXPECT_EQ(p.progress->maximum(), 100);
    p.progress->setValue(60);
    p.ResetProgressbar();
    EXPECT_EQ(p.progress->value(), 0);
    p.ShowOver(form.get());
    ASSERT_TRUE(p.isVisible());
    // The bar starts at (8, 8), so a double click at (3, 3) lands on the window itself, which
    // hides on it.
    QTest::mouseDClick(&p, Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_FALSE(p.isVisible());
}

TEST_F(WindowTest, HiddenProgressWindowDoesNotStopTheScan) {
    AddImage("clus64k");
    auto form = NewForm();
    bool hidden = false;
    auto pump = form->Analysis.Hooks.Pump;
    form->Analysis.Hooks.Pump = [&] {
        // The flag limits this to one double click, sent when the window is first seen during the
        // scan. Hiding it takes away the view only; nothing in the scan may depend on its being
        // visible.
        if (!hidden && form->frm_Progress->isVisible()) {
            QTest::mouseDClick(form->frm_Progress, Qt::LeftButton, {}, QPoint(3, 3));
            hidden = true;
        }
        return pump();
    };
    ClickDrive(*form, 'C');
    EXPECT_TRUE(hidden);
    EXPECT_TRUE(form->Analysis.ScanDone);
    EXPECT_EQ(form->windowTitle().toStdString(), "Volarix - C:\\");
}

TEST_F(WindowTest, LegendWindow) {
    auto form = NewForm();
    TAboutBox &box = *form->AboutBox;
    EXPECT_EQ(box.windowTitle().toStdString(), "Legend");
    EXPECT_EQ(box.size(), QSize(164, 214));
    EXPECT_EQ(box.OKButton->geometry(), QRect(49, 173, 75, 25));
    EXPECT_TRUE(box.OKButton->isDefault());
    QFrame *panel = box.findChild<QFrame *>("Panel1");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->geometry(), QRect(9, 8, 147, 145));

    // Modal: Legend returns once OK closes it.
    bool wasModalShown = false;
    // Legend's trigger blocks in the dialog's own event loop, so this has to be queued beforehand
    // and runs inside that loop. It must end with the click on OK, or the trigger would never
    // return.
    QTimer::singleShot(0, &box, [&] {
        wasModalShown = box.isVisible() && box.isModal();
        QImage shot = box.grab().toImage();
        const QPoint origin = panel->pos();
        for (int i = 0; i < 5; ++i) {
            const TAttributeColour &a = kAttributeColours[i];
            // Swatch i has its corner at (16, 16 + 23 * i) in the panel, and 8 pixels further in
            // is clear of its edge. For i = 2 that is (24, 70), or (33, 78) in the dialog with the
            // panel at (9, 8). The corner pixel itself belongs to the black outline.
            const QPoint inside = origin + QPoint(16 + 8, 16 + 23 * i + 8);
            EXPECT_EQ(shot.pixelColor(inside), QColor(a.R, a.G, a.B)) << a.Label;
            EXPECT_EQ(shot.pixelColor(origin + QPoint(16, 16 + 23 * i)), QColor(Qt::black)) << a.Label;
        }
        box.OKButton->click();
    });
    form->Legend1->trigger();
    EXPECT_TRUE(wasModalShown);
    EXPECT_EQ(box.result(), QDialog::Accepted);
    EXPECT_FALSE(box.isVisible());
}

} // namespace

// Drive > "Open Image...", "Open Scan..." and "Recent" at the end of the menu; a path opened
// becomes the next letter, is scanned at once and listed first among the
// recent sources; one that cannot be opened says why.
TEST_F(WindowTest, OpenImageAddsTheNextDriveAndRemembersIt) {
    // Sends Qt's standard paths to test locations, so files kept there do not mix with the user's
    // own.
    QStandardPaths::setTestModeEnabled(true);
    AddImage("clus512");
    auto form = NewForm();
    const QList<QAction *> items = form->mnuDrive->actions();
    // One drive item, the separator and the three entries after it make at least 5. The entries
    // are counted from the end, so the checks hold however many drives come first.
    ASSERT_GE(items.size(), 5);
    EXPECT_TRUE(items[items.size() - 4]->isSeparator());
    EXPECT_EQ(items[items.size() - 3]->text(), QString::fromUtf8("Open &Image\u2026"));
    EXPECT_EQ(items[items.size() - 3]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
    EXPECT_EQ(items[items.size() - 2]->text(), QString::fromUtf8("Open &Scan\u2026"));
    EXPECT_EQ(items.back()->menu(), form->findChild<QMenu *>("mnuRecent"));

    const QString basic = QString::fromStdString(FixtureImage("basic"));
    // Opens the path directly, as no file dialog could be answered in a test. C is taken by
    // clus512, so this image gets D.
    ASSERT_TRUE(form->OpenSourcePath(basic));
    EXPECT_EQ(form->Analysis.RootPath, "D:\\");
    EXPECT_TRUE(form->Analysis.ScanDone);
    ASSERT_EQ(DriveItems(*form).size(), 2);
    EXPECT_EQ(DriveItems(*form)[1]->objectName(), "DRIVE_D");
    // value(0) gives an empty string for an empty list, where indexing would be out of range, so a
    // missing entry fails the comparison instead of crashing.
    EXPECT_EQ(TForm1::RecentSources().value(0), basic);

    // The total so far is taken first, so that exactly one beep can be charged to the failed open.
    // That open must also leave the menu at two drives, with no entry for a source that was not
    // added.
    const int beeps = Beeps();
    EXPECT_FALSE(form->OpenSourcePath("/nonexistent/volume.img"));
    EXPECT_EQ(Beeps(), beeps + 1);
    EXPECT_EQ(form->StatusText().rfind("*ERROR*", 0), 0u);
    EXPECT_NE(BoxText().find("/nonexistent/volume.img"), std::string::npos);
    EXPECT_EQ(DriveItems(*form).size(), 2);
}
