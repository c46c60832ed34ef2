// The scan as the user steers it: Cancel in the progress window, the reasons
// shown for sources and drives that cannot be scanned, the drive menu's
// sources.
#include "ui_test_util.h"

#include "ui/VolumeOverview.h"
#include "ui/fProgress.h"

#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

namespace {

// A scan of clus64k whose pump runs act once, at the fourth pump.
void ScanActingAt4(TForm1 &form, const std::function<void()> &act) {
    int pumps = 0;
    auto pump = form.Analysis.Hooks.Pump;
    form.Analysis.Hooks.Pump = [&form, &pumps, pump, act] {
        if (pumps++ == 3) act();
        return pump();
    };
    form.findChild<QAction *>("DRIVE_C")->trigger();
    form.Analysis.Hooks.Pump = pump;
}

void ExpectCancelled(const TForm1 &form) {
    EXPECT_EQ(form.StatusText(), "Scan cancelled");
    EXPECT_FALSE(form.Busy());
    EXPECT_FALSE(form.Analysis.ScanDone);
    EXPECT_FALSE(form.Analysis.Scanning);
    // No drive chosen, tables freed, no listing.
    EXPECT_TRUE(form.RootPath().empty());
    EXPECT_TRUE(form.Analysis.VolumePath.empty());
    EXPECT_EQ(form.Analysis.Volume(), nullptr);
    EXPECT_EQ(form.Analysis.FileIDs(), nullptr);
    EXPECT_TRUE(form.Analysis.Dirs().empty());
    EXPECT_TRUE(form.Analysis.FileOrder().empty());
    EXPECT_TRUE(form.History.empty());
    EXPECT_EQ(form.grd->RowCount(), 2);
    EXPECT_EQ(form.grd->Cells(3, 1), "");
    EXPECT_EQ(form.windowTitle().toStdString(), "Volarix");
    EXPECT_FALSE(form.tm->isActive());
    EXPECT_FALSE(form.frm_Progress->isVisible());
}

TEST_F(WindowTest, CancelEndsTheScanLikeAFailedOne) {
    AddImage("clus64k");
    struct Case {
        const char *Name;
        std::function<void(Tfrm_Progress &)> Cancel;
    } cases[] = {
        {"button", [](Tfrm_Progress &p) { QTest::mouseClick(p.btnCancel, Qt::LeftButton); }},
        {"Escape", [](Tfrm_Progress &p) { QTest::keyClick(&p, Qt::Key_Escape); }},
        {"Escape on the button", [](Tfrm_Progress &p) { QTest::keyClick(p.btnCancel, Qt::Key_Escape); }},
        {"window close", [](Tfrm_Progress &p) { p.close(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        auto form = NewForm();
        const int beeps = Beeps();
        bool shown = false, active = false;
        ScanActingAt4(*form, [&] {
            shown = form->frm_Progress->isVisible();
            // The keyboard is the progress window's: Escape reaches it at once.
            for (int wait = 0; wait < 500 && !form->frm_Progress->isActiveWindow(); ++wait) QTest::qWait(10);
            active = form->frm_Progress->isActiveWindow();
            c.Cancel(*form->frm_Progress);
        });
        EXPECT_TRUE(shown);
        EXPECT_TRUE(active);
        ExpectCancelled(*form);
        EXPECT_EQ(Beeps(), beeps);
        EXPECT_EQ(Boxes(), 0);
        // The window stays open once the events have run, and has the keyboard back.
        QApplication::processEvents();
        for (int wait = 0; wait < 200 && !form->isActiveWindow(); ++wait) QTest::qWait(10);
        EXPECT_TRUE(form->isVisible());
        EXPECT_TRUE(form->isActiveWindow());
        EXPECT_EQ(form->StatusText(), "Scan cancelled");
        // Views beep: there is no drive.
        form->KBytes1->trigger();
        EXPECT_EQ(Beeps(), beeps + 1);
        // A new scan can start at once and runs to its end.
        ClickDrive(*form, 'C');
        EXPECT_TRUE(form->Analysis.ScanDone);
        EXPECT_EQ(form->RootPath(), "C:\\");
        EXPECT_EQ(form->StatusText(), std::to_string(form->Analysis.Dirs().size()) + " directories found" + kScanNote);
        EXPECT_EQ(form->History.size(), 1u);
        EXPECT_GT(form->grd->RowCount(), 2);
        EXPECT_FALSE(form->frm_Progress->isVisible());
        form->KBytes1->trigger();
        EXPECT_EQ(Beeps(), beeps + 1);
    }
}

TEST_F(WindowTest, CancelOutsideAScanChangesNothing) {
    AddImage("clus64k");
    auto form = NewForm();
    ClickDrive(*form, 'C');
    const std::string status = form->StatusText();
    const int rows = form->grd->RowCount();
    QTest::mouseClick(form->frm_Progress->btnCancel, Qt::LeftButton);
    QTest::keyClick(form->frm_Progress, Qt::Key_Escape);
    // Listings after it are not stopped.
    form->ShowFiles1->trigger();
    EXPECT_GT(form->grd->RowCount(), rows);
    EXPECT_NE(form->StatusText(), status);
    EXPECT_EQ(form->RootPath(), "C:\\");
    form->mnuScan->trigger();
    EXPECT_TRUE(form->Analysis.ScanDone);
    EXPECT_EQ(Beeps(), 0);
}

TEST_F(WindowTest, QuitDuringAScanClosesTheWindow) {
    AddImage("clus64k");
    struct Case {
        const char *Name;
        bool CancelFirst; // a scan cancelled before the one that is quit
        bool CancelToo;   // Cancel and Quit in one pump
    } cases[] = {
        {"quit", false, false}, {"quit after a cancelled scan", true, false}, {"cancel and quit", false, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        auto form = NewForm();
        if (c.CancelFirst) {
            ScanActingAt4(*form, [&] { form->frm_Progress->btnCancel->click(); });
            ExpectCancelled(*form);
        }
        // The quit scan leaves the status as it was.
        const std::string status = form->StatusText();
        ScanActingAt4(*form, [&] {
            if (c.CancelToo) form->frm_Progress->btnCancel->click();
            form->Quit1->trigger();
        });
        EXPECT_FALSE(form->Busy());
        EXPECT_FALSE(form->Analysis.ScanDone);
        EXPECT_EQ(form->Analysis.FileIDs(), nullptr);
        EXPECT_EQ(form->StatusText(), status);
        QApplication::processEvents();
        EXPECT_FALSE(form->isVisible());
    }
}

TEST_F(WindowTest, ProgressWindowHasNoBorderIconsAndACancelButton) {
    auto form = NewForm();
    const Tfrm_Progress &p = *form->frm_Progress;
    const Qt::WindowFlags flags = p.windowFlags();
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
    for (Qt::WindowType icon : {Qt::WindowSystemMenuHint, Qt::WindowMinimizeButtonHint, Qt::WindowMaximizeButtonHint,
                                Qt::WindowCloseButtonHint, Qt::WindowContextHelpButtonHint})
        EXPECT_FALSE(flags.testFlag(icon)) << icon;
    EXPECT_EQ(p.btnCancel->text().toStdString(), "Cancel");
    // Below the bar, inside the window.
    EXPECT_GE(p.btnCancel->geometry().top(), p.progress->geometry().bottom());
    EXPECT_TRUE(p.rect().contains(p.btnCancel->geometry()));
    EXPECT_EQ(p.minimumSize(), p.maximumSize());
}

// The sources given at start: missing and unreadable ones are left out, the
// ones that are not NTFS keep their letter and are named too.
TEST_F(WindowTest, StartupBoxListsTheSourcesThatCannotBeScanned) {
    const std::string missing = TempDir() + "/missing.img";
    const std::string fat = FixtureImage("notntfs_fat32"), random = FixtureImage("random"),
                      basic = FixtureImage("basic");
    ASSERT_FALSE(fat.empty() || random.empty() || basic.empty());
    std::vector<char> letters;
    const auto problems = platform::AddSources({missing, fat, basic, random}, letters);
    EXPECT_EQ(letters, (std::vector<char>{'C', 'D', 'E'}));
    auto form = NewForm();
    form->ShowSourceProblems(problems);
    EXPECT_EQ(Boxes(), 1);
    EXPECT_EQ(BoxCaption(), "Volarix");
    EXPECT_EQ(BoxIcon(), QMessageBox::Warning);
    EXPECT_EQ(BoxText(), "Left out of the Drive menu:\n" + missing +
                             ": No such file or directory\n"
                             "\n"
                             "Drives that cannot be scanned:\n"
                             "C: " +
                             fat + ": not an NTFS volume (FAT32)\nE: " + random +
                             ": not an NTFS volume or partitioned disk");
    // The drive menu is as before: every source that opened has its item.
    EXPECT_EQ(DriveItems(*form).size(), 3);
    // Nothing to say, no box.
    form->ShowSourceProblems({});
    EXPECT_EQ(Boxes(), 1);
}

// A saved scan whose file was replaced by something else when Scan reads it
// again: the scan fails as a failed drive choice does, with the reason.
TEST_F(WindowTest, ASavedScanSpoiledBeforeScanFailsWithTheReason) {
    AddImage("basic");
    const std::string db = TempDir() + "/window.sqlite";
    int status = 0;
    const std::string out = RunCommand(std::string("'" VOLARIX_PROGRAM "' --export '") + db + "' --format sqlite '" +
                                           FixtureImage("basic") + "' 2>&1",
                                       &status);
    if (status != 0) GTEST_SKIP() << "this build writes no saved scans: " << out;
    std::string error;
    ASSERT_EQ(platform::AddSource(db, 0, &error), std::vector<char>{'D'}) << error;
    auto form = NewForm();
    ClickDrive(*form, 'D');
    ASSERT_TRUE(form->Analysis.ScanDone);
    ASSERT_EQ(Beeps(), 0);
    WriteFileBytes(db, std::string(5000, 'x'));

    form->mnuScan->trigger();
    const std::string reason =
        "not a saved scan (neither a database written by volarix --format sqlite nor an ncdu export)";
    EXPECT_EQ(Beeps(), 1);
    EXPECT_EQ(form->StatusText(), "*ERROR* \u2014 D: " + db + ": " + reason);
    EXPECT_EQ(Boxes(), 1);
    EXPECT_EQ(BoxText(), "D: " + db + ": " + reason);
    EXPECT_TRUE(form->RootPath().empty());
    EXPECT_FALSE(form->Analysis.ScanDone);
    EXPECT_FALSE(form->frm_Progress->isVisible());
    EXPECT_EQ(form->windowTitle(), "Volarix");
}

// A drive that cannot be scanned is a failed drive choice that names the
// drive, its source and the reason; its menu item tells before the click.
TEST_F(WindowTest, FailedDriveChoiceShowsTheReason) {
    const std::string gone = TempDir() + "/gone.img";
    WriteFileBytes(gone, ReadFileBytes(FixtureImage("clus512")));
    AddImage("notntfs_fat32");
    AddImage("random");
    std::string error;
    ASSERT_EQ(platform::AddSource(gone, 0, &error), std::vector<char>{'E'}) << error;
    AddImage("clus64k");
    ASSERT_EQ(std::remove(gone.c_str()), 0);
    const struct {
        char Letter;
        std::string Source, Reason, Mark;
    } cases[] = {
        {'C', FixtureImage("notntfs_fat32"), "not an NTFS volume (FAT32)", " (not NTFS)"},
        {'D', FixtureImage("random"), "not an NTFS volume or partitioned disk", " (not NTFS)"},
        {'E', gone, "No such file or directory", " (cannot be scanned)"},
    };
    auto form = NewForm();
    EXPECT_EQ(form->findChild<QAction *>("DRIVE_F")->text().indexOf('('), -1);
    int beeps = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Letter);
        QAction *item = form->findChild<QAction *>(QString("DRIVE_%1").arg(QChar(c.Letter)));
        ASSERT_NE(item, nullptr);
        EXPECT_TRUE(item->text().endsWith(QString::fromStdString(c.Mark))) << item->text().toStdString();
        EXPECT_EQ(item->toolTip().toStdString(), c.Source + ": " + c.Reason);
        // A scanned drive first: its title and listing stay on screen.
        ClickDrive(*form, 'F');
        ASSERT_TRUE(form->Analysis.ScanDone);
        const int rows = form->grd->RowCount();
        const QString title = form->windowTitle();
        ClickDrive(*form, c.Letter);
        EXPECT_EQ(Beeps(), ++beeps);
        EXPECT_EQ(form->StatusText(), "*ERROR* \u2014 " + std::string(1, c.Letter) + ": " + c.Source + ": " + c.Reason);
        EXPECT_EQ(form->Analysis.FailureReason, c.Reason);
        EXPECT_TRUE(form->RootPath().empty());
        EXPECT_TRUE(form->Analysis.VolumePath.empty());
        EXPECT_FALSE(form->Analysis.ScanDone);
        EXPECT_EQ(form->grd->RowCount(), rows);
        EXPECT_EQ(form->windowTitle(), title);
        EXPECT_FALSE(form->frm_Progress->isVisible());
    }
}

TEST_F(WindowTest, DriveItemsNameTheirSources) {
    AddImage("basic");
    AddImage("disk_mbr");
    auto form = NewForm();
    const QList<QAction *> items = DriveItems(*form);
    ASSERT_EQ(items.size(), 2);
    const std::string sources[] = {FixtureImage("basic"), FixtureImage("disk_mbr")};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(items[i]->toolTip().toStdString(), sources[i]);
        EXPECT_EQ(items[i]->statusTip().toStdString(), sources[i]);
        // The caption stays: letter, colon, blank, label.
        EXPECT_EQ(items[i]->text().toStdString().substr(0, 3), std::string(1, static_cast<char>('C' + i)) + ": ");
    }
    EXPECT_TRUE(form->mnuDrive->toolTipsVisible());
    // Hovering an item shows its source over the status text; leaving it
    // brings the text back.
    ClickDrive(*form, 'C');
    const std::string status = form->StatusText();
    form->mnuDrive->popup(form->mapToGlobal(QPoint(10, 10)));
    QApplication::processEvents();
    form->mnuDrive->setActiveAction(items[1]);
    QApplication::processEvents();
    EXPECT_EQ(form->sb->currentMessage().toStdString(), sources[1]);
    form->mnuDrive->hide();
    QApplication::processEvents();
    EXPECT_EQ(form->sb->currentMessage().toStdString(), "");
    EXPECT_EQ(form->StatusText(), status);
    // Other menus leave the status bar alone.
    form->mnuView->popup(form->mapToGlobal(QPoint(10, 10)));
    QApplication::processEvents();
    form->mnuView->setActiveAction(form->Files1);
    QApplication::processEvents();
    EXPECT_EQ(form->sb->currentMessage().toStdString(), "");
    form->mnuView->hide();
}

// A volume that could not all be read says so after the status text of its
// listings (records of basic lie from byte 16384 on, 1 KiB each: the root's,
// a folder's and a file's fail); a new scan of the sound volume does not.
TEST_F(WindowTest, StatusTextSaysWhatCouldNotBeRead) {
    struct TFailing {
        TFailing() { ::setenv("VOLARIX_FAIL_READS", "21504+1,132096+1,96256+1", 1); }
        ~TFailing() { ::unsetenv("VOLARIX_FAIL_READS"); }
    };
    std::unique_ptr<TForm1> form;
    {
        const TFailing failing;
        form = ScannedBasic();
    }
    const std::string dirs = std::to_string(form->Analysis.Dirs().size()) + " directories found";
    // The clusters of the records not read are in use, and mapped by none read.
    const std::string scanned = form->StatusText();
    EXPECT_EQ(scanned.rfind(dirs + " \u2014 3 records could not be read \u2014 unaccounted ", 0), 0u) << scanned;
    EXPECT_EQ(scanned.find(kScanNote), std::string::npos) << scanned;
    EXPECT_EQ(Boxes(), 0);
    form->ShowFiles1->trigger();
    EXPECT_NE(form->StatusText().find(" files and " + dirs + " \u2014 3 records could not be read"), std::string::npos)
        << form->StatusText();
    form->ShowFiles1->trigger();
    form->mnuScan->trigger();
    EXPECT_EQ(form->StatusText(), std::to_string(form->Analysis.Dirs().size()) + " directories found" + kScanNote);
}

// The bar above the grid splits the volume's clusters into what holds them;
// the status text after the scan says the unaccounted bytes. Records that
// cannot be read leave their clusters unaccounted.
TEST_F(WindowTest, VolumeOverviewShowsTheScannedDrivesClusters) {
    auto form = ScannedBasic();
    const auto &parts = form->Overview->Parts();
    ASSERT_EQ(parts.size(), 4u);
    const char *captions[] = {"Used by files", "System", "Unaccounted", "Free"};
    std::int64_t total = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_STREQ(parts[k].Caption, captions[k]);
        EXPECT_GT(parts[k].Bytes, k == 2 ? -1 : 0) << captions[k];
        total += parts[k].Bytes;
    }
    EXPECT_EQ(parts[2].Bytes, 0);
    EXPECT_EQ(parts[3].Bytes, platform::FreeClustersOf('C') * 4096);
    EXPECT_EQ(total, std::int64_t{8191} * 4096);
    EXPECT_TRUE(form->Overview->isVisibleTo(form.get()));
    const std::string dirs = std::to_string(form->Analysis.Dirs().size()) + " directories found";
    EXPECT_EQ(form->StatusText(), dirs + kScanNote);
    // A stopped scan leaves no drive chosen: no bar.
    form->Overview->Show({}, 0);
    EXPECT_FALSE(form->Overview->isVisibleTo(form.get()));
}

} // namespace

namespace {

// The first lines of a command's standard output.
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

} // namespace

// Each shadow-copy store of a source's volume is a drive item of its own
// after its volume's, captioned with the volume's letter and the store's
// creation time as `--shadow list` gives it; choosing one scans that store
// (the listing the command line exports with --shadow N).
TEST_F(WindowTest, ShadowCopiesAreDrivesAfterTheirVolume) {
    const char *elsewhere = std::getenv("VOLARIX_SHADOW_IMAGES"); // the folder when it lies elsewhere
    const std::string images = elsewhere ? elsewhere : VOLARIX_SHADOW_IMAGES;
    if (!std::ifstream(images + "/vss_2003.tgz")) GTEST_SKIP() << "no shadow-copy test images in " << images;
    const std::string dir = TempDir();
    int status = 0;
    RunCommand("tar -xzf '" + images + "/vss_2003.tgz' -C '" + dir + "'", &status);
    ASSERT_EQ(status, 0);
    const std::string raw = dir + "/vss_2003.raw";
    const std::string program = VOLARIX_PROGRAM;
    const std::vector<std::string> stores = Lines(RunCommand("'" + program + "' --shadow list '" + raw + "'"));
    ASSERT_EQ(stores.size(), 6u);
    std::vector<char> letters;
    const auto problems = platform::AddSources({raw}, letters);
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(letters, std::vector<char>{'C'});
    auto form = NewForm();
    const QList<QAction *> items = DriveItems(*form);
    ASSERT_EQ(items.size(), 7);
    const std::string volume = items[0]->text().toStdString();
    ASSERT_EQ(volume.substr(0, 3), "C: ");
    for (int n = 1; n <= 6; ++n) {
        SCOPED_TRACE(n);
        // "1  2007-08-26 12:42:58 UTC  ...": to the minute.
        const std::string made = stores[static_cast<std::size_t>(n - 1)].substr(3, 16);
        EXPECT_EQ(items[n]->text().toStdString(), volume + " @ " + made);
        EXPECT_EQ(items[n]->objectName().toStdString(), std::string("DRIVE_") + static_cast<char>('C' + n));
        EXPECT_NE(items[n]->toolTip().toStdString().find(raw + ", shadow copy " + std::to_string(n)),
                  std::string::npos);
    }
    for (int n : {1, 6}) {
        SCOPED_TRACE(n);
        items[n]->trigger();
        ASSERT_TRUE(form->Analysis.ScanDone);
        EXPECT_EQ(form->RootPath(), std::string(1, static_cast<char>('C' + n)) + ":\\");
        const std::vector<std::string> listing =
            Lines(RunCommand("'" + program + "' --export - --shadow " + std::to_string(n) + " '" + raw + "'"));
        ASSERT_GT(listing.size(), 1u);
        ASSERT_EQ(form->grd->RowCount(), static_cast<int>(listing.size()));
        // The records, row by row (the command names its drive C:, so the paths differ).
        for (int r = 1; r < form->grd->RowCount(); ++r) {
            const std::string ids =
                form->grd->Cells(0, r) + ";" + form->grd->Cells(1, r) + ";" + form->grd->Cells(2, r) + ";";
            EXPECT_EQ(listing[static_cast<std::size_t>(r)].substr(0, ids.size()), ids) << r;
        }
    }
}

// Chunks of an EWF image that fail their checksums are said after the
// status text, as the records that could not be read are.
TEST_F(WindowTest, StatusTextSaysWhatTheContainerFoundDamaged) {
    if (!HaveCommand("ewfacquire")) GTEST_SKIP() << "ewfacquire is not installed (tools/deps.sh installs it)";
    const std::string dir = TempDir();
    int status = 0;
    RunCommand("ewfacquire -u -q -c none -t '" + dir + "/plain' '" + FixtureImage("basic") + "'", &status);
    ASSERT_EQ(status, 0);
    std::string bytes = ReadFileBytes(dir + "/plain.E01");
    // A file record well inside $MFT, past the system files.
    std::size_t at = 0;
    for (int found = 0; found < 40; ++found) {
        at = bytes.find("FILE0", at + 1);
        ASSERT_NE(at, std::string::npos);
    }
    bytes[at + 100] = static_cast<char>(bytes[at + 100] ^ 0xFF);
    WriteFileBytes(dir + "/bad.E01", bytes);
    std::string error;
    ASSERT_EQ(platform::AddSource(dir + "/bad.E01", 0, &error), std::vector<char>{'C'}) << error;
    auto form = NewForm();
    ClickDrive(*form, 'C');
    ASSERT_TRUE(form->Analysis.ScanDone);
    const std::string text = form->StatusText();
    EXPECT_NE(text.find(" \u2014 EWF image: 1 chunk failed its checksum; the records in it were not read"),
              std::string::npos)
        << text;
    EXPECT_EQ(Boxes(), 0);
}
