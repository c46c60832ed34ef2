// Drill-down, Back, the right button, the click on a cell and the shell actions.
#include "ui_test_util.h"

#include "platform/desktop/Desktop.h"
#include "platform/Utf.h"
#include "ui/fAbout.h"
#include "ui/fFind.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QMutex>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <fstream>
#include <thread>

namespace {

// Folders are opened in two ways: DoubleClickRow sends real mouse events through the grid, while
// Open makes the row current and calls the handler directly, for tests that are about what
// follows.
class NavigationTest : public WindowTest {
protected:
    // Double click on the row's Name cell, as the mouse does it.
    static void DoubleClickRow(TForm1 &form, int row) {
        TStringGrid &g = *form.grd;
        g.scrollTo(g.model()->index(row - 1, 3));
        const QPoint at = g.visualRect(g.model()->index(row - 1, 3)).center();
        QTest::mouseDClick(g.viewport(), Qt::LeftButton, {}, at);
    }
    static void Open(TForm1 &form, const std::string &name) {
        const int row = RowNamed(form, name);
        // A failed assertion leaves this helper only. The calling test goes on, so callers check
        // the title or the history afterwards where it matters.
        ASSERT_GT(row, 0) << name;
        form.grd->SetRow(row);
        form.grdDblClick();
    }
    static std::string Title(const TForm1 &form) { return form.windowTitle().toStdString(); }
    // Releases an extra mouse button over a widget; true when the program
    // took it before the widget saw it.
    static bool SendButton(QWidget *to, Qt::MouseButton button) {
        // Filters on the application run before those on the widget. If one of them consumes the
        // release, this filter is not called and seen stays false. It returns false itself, so an
        // event that gets this far still reaches the widget.
        struct TSeen : QObject {
            bool seen = false;
            bool eventFilter(QObject *, QEvent *e) override {
                if (e->type() == QEvent::MouseButtonRelease) seen = true;
                return false;
            }
        } seen;
        to->installEventFilter(&seen);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), to->mapToGlobal(QPointF(5, 5)), button,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(to, &release);
        to->removeEventFilter(&seen);
        return !seen.seen;
    }
    // A right click at grid client y (0: the top of the header).
    static void RightClick(TForm1 &form, int y) {
        // The header and the cells are separate widgets with their own coordinates. A y inside the
        // header goes to it unchanged, and a larger y has the header's height taken off before it
        // goes to the cell area.
        TStringGrid &g = *form.grd;
        QWidget *header = g.horizontalHeader()->viewport();
        if (y < header->height()) {
            QTest::mousePress(header, Qt::RightButton, {}, QPoint(300, y));
            QTest::mouseRelease(header, Qt::RightButton, {}, QPoint(300, y));
        } else {
            QTest::mousePress(g.viewport(), Qt::RightButton, {}, QPoint(300, y - header->height()));
            QTest::mouseRelease(g.viewport(), Qt::RightButton, {}, QPoint(300, y - header->height()));
        }
    }
};

TEST_F(NavigationTest, DrillDownThreeLevelsAndBackThree) {
    auto form = ScannedBasic();
    const char *const levels[] = {"C:\\Documents", "C:\\Documents\\Projects", "C:\\Documents\\Projects\\Alpha"};
    // Both lists start with the volume-wide listing, so index k stands for k levels down and the
    // steps back can be compared with what was shown on the way in.
    std::vector<std::string> titles{Title(*form)}, firstNames{form->grd->Cells(3, 1)};
    for (const char *level : levels) {
        const int row = RowNamed(*form, level);
        ASSERT_GT(row, 0) << level;
        std::int32_t id = -1;
        ASSERT_TRUE(form->grd->Model().IdOf(TColumn::BaseID, row, id));
        // Column 1 shows the Base ID, column 2 the Parent ID and column 3 the Name. The ID taken
        // from the row's entry must equal the text shown, and it then becomes the parent of the
        // rows listed after the double click.
        EXPECT_EQ(form->grd->Cells(1, row), std::to_string(id));
        DoubleClickRow(*form, row);
        EXPECT_EQ(Title(*form), std::string("Volarix - ") + level);
        const THistory &top = form->History.back();
        EXPECT_EQ(top.ID, id);
        EXPECT_EQ(top.Path, level);
        // Only the directory's children are listed.
        for (int r = 1; r < form->grd->RowCount(); ++r)
            EXPECT_EQ(form->grd->Cells(2, r), std::to_string(id)) << form->grd->Cells(3, r);
        titles.push_back(Title(*form));
        firstNames.push_back(form->grd->Cells(3, 1));
    }
    // The starting listing and three levels make four entries. HistoryTop is an index from 0,
    // hence 3.
    ASSERT_EQ(form->History.size(), 4u);
    EXPECT_EQ(form->HistoryTop, 3);

    // Back by the menu, the shortcut and the mouse button.
    form->Parent1->trigger();
    EXPECT_EQ(Title(*form), titles[2]);
    form->grd->setFocus();
    QTest::keyClick(form->grd, Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(Title(*form), titles[1]);
    EXPECT_TRUE(SendButton(form->grd->viewport(), Qt::BackButton));
    EXPECT_EQ(Title(*form), titles[0]);
    EXPECT_EQ(form->grd->Cells(3, 1), firstNames[0]);
    EXPECT_EQ(form->HistoryTop, 0);
    // At the first entry Back changes nothing and does not beep. Going back moves HistoryTop and
    // leaves the entries in place, so there are still four.
    form->Parent1->trigger();
    EXPECT_EQ(Title(*form), titles[0]);
    EXPECT_EQ(form->History.size(), 4u);
    EXPECT_EQ(Beeps(), 0);
    EXPECT_EQ(Boxes(), 0);

    // Open A, Back, open B: A is gone.
    Open(*form, "C:\\Documents");
    form->Parent1->trigger();
    // Opening a folder cuts off what lies ahead of HistoryTop before adding its entry. Documents
    // first replaced the three old levels, and after Back this folder replaces Documents, which
    // leaves two entries.
    Open(*form, "C:\\hostile");
    ASSERT_EQ(form->History.size(), 2u);
    // ID 0 with the bare drive path is the volume-wide listing. The root folder opened as a folder
    // has an entry of its own, with ID 5 and the path C:\.
    EXPECT_EQ(form->History[0].ID, 0);
    EXPECT_EQ(form->History[0].Path, "C:\\");
    EXPECT_EQ(form->History[1].Path, "C:\\hostile");

    // All Files starts afresh: Back does nothing.
    form->Files1->trigger();
    form->Parent1->trigger();
    EXPECT_EQ(form->History.size(), 1u);
    EXPECT_EQ(Title(*form), "Volarix - C:\\");
}

// A folder without subfolders, opened while files are hidden, shows the empty
// listing and says how many files "Show Files" would list.
TEST_F(NavigationTest, AFolderOfFilesOnlySaysWhatIsHidden) {
    auto form = ScannedBasic();
    // The first such folder of the volume-wide listing.
    int row = 1;
    // Relies on the unsorted listing being in the order of Dirs(), so that grid row r is entry r -
    // 1.
    while (row < form->grd->RowCount()) {
        const TDirTotals &d = form->Analysis.Dirs()[static_cast<std::size_t>(row - 1)];
        if (d.Folders == 0 && d.Files > 1) break;
        ++row;
    }
    // A row equal to RowCount means the loop found no such folder. The test has to stop here,
    // because the next line would index past the entry of the last row.
    ASSERT_LT(row, form->grd->RowCount());
    // A copy, so the counts stay at hand after Open has replaced the listing.
    const TDirTotals dir = form->Analysis.Dirs()[static_cast<std::size_t>(row - 1)];
    const std::string path = form->grd->Cells(3, row);
    Open(*form, path);
    ASSERT_EQ(Title(*form), "Volarix - " + path);
    const std::string files = std::to_string(dir.Files);
    EXPECT_EQ(form->StatusText(),
              "0 directories found \u2014 the folder holds " + files + " files (\"Show Files\" reveals them)");
    form->ShowFiles1->trigger();
    EXPECT_EQ(form->StatusText(), files + " files and 0 directories found");
    // Files counts the whole subtree, but this folder has no subfolders, so the files are its own
    // rows. The 1 is for the captions: 7 files would make 8 rows.
    EXPECT_EQ(form->grd->RowCount(), dir.Files + 1);
    // A folder with subfolders, or the volume-wide listing, has no such note.
    form->ShowFiles1->trigger();
    form->Parent1->trigger();
    EXPECT_EQ(form->StatusText(), std::to_string(form->Analysis.Dirs().size()) + " directories found");
    Open(*form, "C:\\Documents");
    EXPECT_EQ(form->StatusText().find("holds"), std::string::npos) << form->StatusText();
}

TEST_F(NavigationTest, TheRootOpensWithItselfAmongItsRows) {
    auto form = ScannedBasic();
    Open(*form, "C:\\.");
    ASSERT_EQ(form->History.size(), 2u);
    EXPECT_EQ(form->History[1].ID, 5);
    EXPECT_EQ(form->History[1].Path, "C:\\.");
    EXPECT_GT(RowNamed(*form, "C:\\$Extend"), 0);
    // The root is listed among its own children, so it can be opened from inside itself. That adds
    // a third entry with the same ID instead of being ignored as a repeat.
    Open(*form, "C:\\.");
    ASSERT_EQ(form->History.size(), 3u);
    EXPECT_EQ(form->History[2].ID, 5);
}

TEST_F(NavigationTest, DoubleClickInTheCellEditorOpensTheRow) {
    auto form = ScannedBasic();
    TStringGrid &g = *form->grd;
    const int row = RowNamed(*form, "C:\\Documents");
    ASSERT_GT(row, 0);
    const QModelIndex cell = g.model()->index(row - 1, 3);
    g.setCurrentIndex(cell);
    g.edit(cell);
    QWidget *editor = g.indexWidget(cell);
    ASSERT_NE(editor, nullptr);
    // The editor is a widget lying over the cell, so this double click goes to it and not to the
    // grid's viewport. It must open the row all the same.
    QTest::mouseDClick(editor, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(form->History.size(), 2u);
    EXPECT_EQ(Title(*form), "Volarix - C:\\Documents");
}

TEST_F(NavigationTest, RowsAreReadFromTheirEntriesNotTheirTexts) {
    auto form = ScannedBasic();
    form->ShowFiles1->trigger();
    TStringGrid &g = *form->grd;
    int fileRow = 0, dirRow = 0;
    // The conditional picks which of the two variables receives r, and a later row of the same
    // type overwrites an earlier one until both are set. With DIR, DIR, FILE the result is dirRow
    // 2 and fileRow 3.
    for (int r = 1; r < g.RowCount() && (!fileRow || !dirRow); ++r) (g.Cells(11, r) == "FILE" ? fileRow : dirRow) = r;
    ASSERT_GT(fileRow, 0);
    ASSERT_GT(dirRow, 0);
    const std::string dirName = g.Cells(3, dirRow);
    // Edits change only the texts: the rows still act on their entries.
    g.SetCells(1, fileRow, "x1");
    // The texts now claim the opposite of the entries: the file row says DIR with an unreadable
    // number, the folder row says FILE with none. Acting on the texts would give an error box or a
    // beep on the wrong row.
    g.SetCells(11, fileRow, "DIR");
    g.SetCells(1, dirRow, "");
    g.SetCells(11, dirRow, "FILE");
    g.SetRow(fileRow);
    form->grdDblClick();
    EXPECT_EQ(Beeps(), 1);
    EXPECT_EQ(form->History.size(), 1u);
    g.SetRow(dirRow);
    form->grdDblClick();
    EXPECT_EQ(Beeps(), 1);
    EXPECT_EQ(Boxes(), 0);
    ASSERT_EQ(form->History.size(), 2u);
    EXPECT_EQ(form->History.back().Path, dirName);

    // The header has no entry: its text is named in the standard error box.
    form->Parent1->trigger();
    ASSERT_TRUE(g.SetRow(0));
    form->grdDblClick();
    EXPECT_EQ(Boxes(), 1);
    EXPECT_EQ(BoxText(), "'Base ID' is not a valid integer value");
    EXPECT_EQ(BoxCaption(), "Volarix");
    EXPECT_EQ(BoxIcon(), QMessageBox::Critical);
    // Back had left one entry ahead of HistoryTop. A failed open must not cut it off, so both
    // entries are still there.
    EXPECT_EQ(form->History.size(), 2u);
    EXPECT_EQ(form->HistoryTop, 0);
}

TEST_F(NavigationTest, MouseBackButtonAnywhereInTheProgram) {
    auto form = ScannedBasic();
    // Opens the next level down, chosen by the current depth: Documents from the first entry,
    // otherwise Projects inside it.
    auto deeper = [&] { Open(*form, form->HistoryTop == 0 ? "C:\\Documents" : "C:\\Documents\\Projects"); };
    deeper();
    deeper();
    ASSERT_EQ(form->HistoryTop, 2);

    // The second extra button passes.
    EXPECT_FALSE(SendButton(form->grd->viewport(), Qt::ForwardButton));
    EXPECT_EQ(form->HistoryTop, 2);

    // Not while a message box waits for an answer.
    {
        QMessageBox box(QMessageBox::Critical, "Volarix", "text", QMessageBox::Ok, form.get());
        box.setWindowModality(Qt::ApplicationModal);
        // Shown without waiting for an answer, so the test can send the button while the box is
        // open. The box closes at the end of this block and does not block the steps after it.
        box.show();
        EXPECT_FALSE(SendButton(&box, Qt::BackButton));
        EXPECT_EQ(form->HistoryTop, 2);
    }

    // Over the find dialog.
    form->Find1->trigger();
    ASSERT_TRUE(form->FindDialog1->isVisible());
    EXPECT_TRUE(SendButton(form->FindDialog1->FindEdit, Qt::BackButton));
    EXPECT_EQ(form->HistoryTop, 1);
    form->FindDialog1->hide();

    // Over the legend while it is open.
    int topWhileOpen = -1;
    bool consumed = false;
    // Queued before the legend is opened, because the open dialog holds up trigger() until it is
    // closed. The timer fires while the dialog is running, sends the button, notes the position
    // and presses OK to let the test go on.
    QTimer::singleShot(0, form->AboutBox, [&] {
        consumed = SendButton(form->AboutBox->OKButton, Qt::BackButton);
        topWhileOpen = form->HistoryTop;
        form->AboutBox->OKButton->click();
    });
    form->Legend1->trigger();
    EXPECT_TRUE(consumed);
    EXPECT_EQ(topWhileOpen, 0);
    EXPECT_EQ(Title(*form), "Volarix - C:\\");
    // Nothing further back.
    EXPECT_TRUE(SendButton(form->grd->viewport(), Qt::BackButton));
    // With nothing further back the button is still consumed, and silently.
    EXPECT_EQ(Beeps(), 0);
}

TEST_F(NavigationTest, RightClickChoosesTheRowByItsPosition) {
    auto form = ScannedBasic();
    form->Files1->trigger();
    TStringGrid &g = *form->grd;
    // Enough rows are needed for the scrolling by 29 rows further down.
    ASSERT_GT(g.RowCount(), 60);
    EXPECT_EQ(form->popup->defaultAction(), form->mnuExplorer);

    // Scrolled to the top: y 40 is row 2 (40 div 16 + 1 - 1).
    RightClick(*form, 40);
    EXPECT_EQ(g.Row(), 2);
    EXPECT_EQ(g.Col(), 3);
    EXPECT_EQ(form->StatusText(), g.Cells(3, 2));
    EXPECT_TRUE(form->popup->isVisible());
    form->popup->hide();
    // 47 and 48 lie on either side of a row border: 47 div 16 is 2 and 48 div 16 is 3, which with
    // the first row on top are the rows chosen.
    RightClick(*form, 47);
    EXPECT_EQ(g.Row(), 2);
    RightClick(*form, 48);
    EXPECT_EQ(g.Row(), 3);
    form->popup->hide();

    // The header becomes the current row; the menu items fail on its captions.
    RightClick(*form, 5);
    EXPECT_EQ(g.Row(), 0);
    EXPECT_EQ(g.Col(), 3);
    EXPECT_EQ(form->StatusText(), "Name");
    form->popup->hide();
    const struct {
        QAction *item;
        const char *text;
    } items[] = {{form->mnuExplorer, "'Base ID' is not a valid integer value"},
                 {form->mnuParent, "'Parent ID' is not a valid integer value"},
                 {form->mnuProperties, "'Base ID' is not a valid integer value"}};
    for (const auto &i : items) {
        // The right click left the caption row current, so each action tries to read its ID from a
        // caption. The explorer and properties actions use column 1, the parent action column 2,
        // which is why the texts differ.
        i.item->trigger();
        EXPECT_EQ(BoxText(), i.text);
        EXPECT_EQ(BoxCaption(), "Volarix");
    }
    EXPECT_EQ(Boxes(), 3);
    // Double click and Find from the header.
    form->grdDblClick();
    EXPECT_EQ(Boxes(), 4);
    EXPECT_EQ(Beeps(), 0);

    // Scrolled down, the header selects the row above the first one in view
    // and brings it into view.
    g.verticalScrollBar()->setValue(29);
    // The scroll bar counts rows from 0, so 29 puts grid row 30 on top. By the same rule as above,
    // a click at y 5 then gives 5 div 16 + 30 - 1 = 29.
    ASSERT_EQ(g.TopRow(), 30);
    RightClick(*form, 5);
    EXPECT_EQ(g.Row(), 29);
    EXPECT_EQ(g.TopRow(), 29);
    EXPECT_EQ(form->StatusText(), g.Cells(3, 29));
    form->popup->hide();

    // Below the last row the current row stays.
    form->ShowFiles1->trigger();
    Open(*form, "C:\\Documents");
    ASSERT_LT(g.RowCount(), 20);
    g.SetCurrent(0, 1);
    // 480 div 16 + 1 - 1 is row 30, beyond the fewer than 20 rows present. The row is kept, yet
    // the column still moves from 0 to 3 and the menu opens.
    RightClick(*form, 16 * 30);
    EXPECT_EQ(g.Row(), 1);
    EXPECT_EQ(g.Col(), 3);
    EXPECT_TRUE(form->popup->isVisible());
    form->popup->hide();
}

TEST_F(NavigationTest, TheStatusBarFollowsTheCurrentCell) {
    auto form = ScannedBasic();
    TStringGrid &g = *form->grd;
    QSignalSpy changes(&g, &TStringGrid::CurrentCellChanged);
    QSignalSpy clicks(&g, &TStringGrid::CellClicked);
    g.setFocus();
    // A keyboard move.
    QTest::keyClick(&g, Qt::Key_Down);
    EXPECT_EQ(g.Row(), 2);
    EXPECT_EQ(form->StatusText(), g.Cells(g.Selection().left(), 2));
    // A click on another cell: one change; on the current cell: one click.
    auto click = [&](int col, int row) {
        QTest::mouseClick(g.viewport(), Qt::LeftButton, {}, g.visualRect(g.model()->index(row - 1, col)).center());
    };
    click(3, 4);
    EXPECT_EQ(form->StatusText(), g.Cells(3, 4));
    EXPECT_EQ(changes.size(), 2);
    EXPECT_EQ(clicks.size(), 0);
    // Clearing the text first shows that the next click writes it again, although the current cell
    // does not change.
    form->SetStatusText("");
    // Without this pause the second click on the same cell could count as a double click and open
    // the row.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    click(3, 4);
    EXPECT_EQ(form->StatusText(), g.Cells(3, 4));
    EXPECT_EQ(changes.size(), 2);
    EXPECT_EQ(clicks.size(), 1);
    // The program's moves: row and column one at a time.
    g.SetRow(6);
    g.SetCol(4);
    g.SetRow(6);
    // Two changes came from the key and the first click. SetRow(6) and SetCol(4) add one each, and
    // the second SetRow(6) adds none because the row is already current.
    EXPECT_EQ(changes.size(), 4);
    EXPECT_EQ(form->StatusText(), g.Cells(4, 6));
    // A range keeps its first cell in the status bar.
    QTest::keyClick(&g, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(g.Selection(), QRect(QPoint(4, 6), QPoint(4, 7)));
    EXPECT_EQ(form->StatusText(), g.Cells(4, 6));
    // A new listing starts at the top with its own status text.
    form->KBytes1->trigger();
    EXPECT_EQ(form->StatusText(), std::to_string(form->Analysis.Dirs().size()) + " directories found");
}

// ---------------------------------------------------------------- shell actions

// Records what would go to the desktop.
class TFakeDesktop final : public platform::TDesktop {
public:
    // The two switches let a test refuse the file manager's calls and the plain Open separately,
    // which is what makes the fallback from one to the other visible.
    bool FileManagerAnswers = true;
    bool Starts = true;
    QStringList Calls;
    bool ShowFolder(const std::string &path, std::string &why) override {
        return Answer("ShowFolder", path, FileManagerAnswers, "no file manager", why);
    }
    bool ShowProperties(const std::string &path, std::string &why) override {
        return Answer("ShowProperties", path, FileManagerAnswers, "no file manager", why);
    }
    bool Open(const std::string &path, std::string &why) override {
        return Answer("Open", path, Starts, "xdg-open cannot be started: No such file or directory", why);
    }

private:
    bool Answer(const char *call, const std::string &path, bool takes, const char *reason, std::string &why) {
        // Recorded before the verdict, so a refused attempt appears in Calls too. The reason is
        // written only on refusal.
        Calls << QString(call) + " " + QString::fromStdString(path);
        if (!takes) why = reason;
        return takes;
    }
};

class ShellTest : public NavigationTest {
protected:
    void SetUp() override {
        NavigationTest::SetUp();
        // The basic image seen through loop0, mounted at a folder that holds
        // the entries the tests hand over.
        const std::string dir = TempDir();
        // The space in the folder name is deliberate work for the mount table, where a space is
        // written as \040, and for whatever passes the path on.
        mount_ = dir + "/mnt point";
        sys_ = dir + "/sys";
        RunCommand("mkdir -p '" + sys_ + "/loop0/loop' '" + mount_ + "/hostile'");
        // The link from image to folder has two steps: backing_file names the image behind loop0,
        // and the second line of the mount table names /dev/loop0 as the source of the mount
        // folder.
        WriteFileBytes(sys_ + "/loop0/loop/backing_file", FixtureImage("basic") + "\n");
        WriteFileBytes(sys_ + "/loop0/loop/offset", "0\n");
        mounted_ = dir + "/mountinfo";
        WriteFileBytes(mounted_, "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                 "40 22 0:50 / " +
                                     Escaped(mount_) + " rw - fuseblk /dev/loop0 rw\n");
        // The same table without the loop0 line, for the case where the image is not mounted.
        unmounted_ = dir + "/mountinfo.none";
        WriteFileBytes(unmounted_, "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
        fake_.MountTable = mounted_;
        fake_.BlockDevices = sys_;
        // Only a pointer to a member is handed over, so TearDown has to clear it before the
        // fixture goes away.
        platform::SetDesktop(&fake_);
    }
    void TearDown() override {
        platform::SetDesktop(nullptr);
        NavigationTest::TearDown();
    }
    static std::string Escaped(const std::string &path) {
        std::string out;
        for (char ch : path) out += ch == ' ' ? std::string("\\040") : std::string(1, ch);
        return out;
    }
    // The row of record id in the listing of every file, made current; its
    // path below the mount point, created there.
    std::string SelectRecord(TForm1 &form, std::int64_t id) {
        // Files1 is triggered only while files are hidden, so repeated calls keep the listing that
        // is already shown.
        if (!form.ShowFiles1->isChecked()) form.Files1->trigger();
        for (int r = 1; r < form.grd->RowCount(); ++r) {
            if (form.grd->Cells(1, r) != std::to_string(id)) continue;
            form.grd->SetRow(r);
            const TFileIDs &t = *form.Analysis.FileIDs();
            // The path comes from the record table and not from the Name cell, so it does not
            // depend on how the grid shows names. With the separators turned, \hostile\a.txt
            // becomes /hostile/a.txt below the mount point.
            std::string path = platform::ToUtf8(t.Path(t.FindIndex(static_cast<std::int32_t>(id))));
            for (char &ch : path)
                if (ch == '\\') ch = '/';
            const std::string local = mount_ + path;
            // A file is created directly through a stream, so shell characters in its name have no
            // effect. Its parent folder must exist already; for the hostile names SetUp has made
            // it.
            if (form.grd->Cells(11, r) == "DIR") RunCommand("mkdir -p '" + local + "'");
            else
                std::ofstream(local).put('x');
            return local;
        }
        // The ASSERT macros need a function that returns void, so the failure is recorded here and
        // an empty path goes back to the caller.
        ADD_FAILURE() << "no row for record " << id;
        return {};
    }
    static QString Uri(const std::string &local) {
        // Fully encoded, so the space in the mount folder becomes %20: "mnt point" turns into
        // "mnt%20point".
        return QUrl::fromLocalFile(QString::fromStdString(local)).toString(QUrl::FullyEncoded);
    }
    static QString Call(const char *call, const std::string &local) {
        return QString(call) + " " + QString::fromStdString(local);
    }
    // The system's own desktop, looking at the test's mounts.
    std::unique_ptr<platform::TDesktop> SystemDesktop() const {
        // The platform:: prefix is needed, as the bare name would call this member function again.
        // The caller owns the result and must keep it for as long as the window may use it.
        std::unique_ptr<platform::TDesktop> desktop = platform::SystemDesktop();
        desktop->MountTable = mounted_;
        desktop->BlockDevices = sys_;
        platform::SetDesktop(desktop.get());
        return desktop;
    }

    TFakeDesktop fake_;
    std::string mount_, sys_, mounted_, unmounted_;
};

TEST_F(ShellTest, HostileNamesReachTheDesktopIntact) {
    auto form = ScannedBasic();
    const std::string hostile = mount_ + "/hostile";
    for (std::int64_t id = 1684; id <= 1697; ++id) {
        const std::string local = SelectRecord(*form, id);
        fake_.Calls.clear();
        form->mnuExplorer->trigger();
        EXPECT_EQ(fake_.Calls, QStringList{Call("Open", local)}) << local;
        fake_.Calls.clear();
        form->mnuParent->trigger();
        // The entries share one parent, so this call names the same folder in each round while the
        // other two name the entry itself.
        EXPECT_EQ(fake_.Calls, QStringList{Call("ShowFolder", hostile)}) << local;
        fake_.Calls.clear();
        form->mnuProperties->trigger();
        EXPECT_EQ(fake_.Calls, QStringList{Call("ShowProperties", local)}) << local;
    }
    // A few names as the volume holds them.
    for (const char *name : {"$(echo x)", "new\nline.txt", "-leading-dash.txt", "\"double quoted\".txt",
                             "semi;colon.txt", "it's single.txt"})
        EXPECT_EQ(access((hostile + "/" + name).c_str(), F_OK), 0) << name;
    EXPECT_EQ(Boxes(), 0);
}

TEST_F(ShellTest, VerbsFallBackAndFailures) {
    auto form = ScannedBasic();
    // Each row sets the two switches and the mount table, picks a record and an action, and states
    // the calls in order. "Explore without a file manager" expects ShowFolder and then Open with
    // the same path. "Not mounted" expects no call at all, since the path cannot be formed.
    const struct {
        const char *what;
        bool fileManager, starts, mounted;
        std::int64_t record;
        QAction *TForm1::*item;
        const char *call1; // the desktop's calls with the entry
        const char *call2;
        const char *error; // part of the box text, nullptr: no box
    } cases[] = {
        {"explore a folder", true, true, true, 1683, &TForm1::mnuExplorer, "ShowFolder", nullptr, nullptr},
        {"explore without a file manager", false, true, true, 1683, &TForm1::mnuExplorer, "ShowFolder", "Open",
         nullptr},
        {"open a file", true, true, true, 1686, &TForm1::mnuExplorer, "Open", nullptr, nullptr},
        {"nothing starts", false, false, true, 1686, &TForm1::mnuExplorer, "Open", nullptr, "cannot be started"},
        {"properties without a file manager", false, true, true, 1686, &TForm1::mnuProperties, "ShowProperties",
         nullptr, "no file manager"},
        {"not mounted", true, true, false, 1686, &TForm1::mnuExplorer, nullptr, nullptr, "not mounted"},
    };
    for (const auto &c : cases) {
        fake_.FileManagerAnswers = c.fileManager;
        fake_.Starts = c.starts;
        fake_.MountTable = c.mounted ? mounted_ : unmounted_;
        std::string local;
        // The folder's ID is read from the Parent ID column of a file inside it. After the history
        // has been reset and the listing shown again, the row with that ID is made current.
        if (c.record == 1683) {
            // The folder of the hostile names.
            SelectRecord(*form, 1686);
            const int row = form->grd->Row();
            const std::string parent = form->grd->Cells(2, row);
            form->ResetHistory();
            form->ShowCurrent();
            local = mount_ + "/hostile";
            for (int r = 1; r < form->grd->RowCount(); ++r)
                if (form->grd->Cells(1, r) == parent) form->grd->SetRow(r);
        } else {
            local = SelectRecord(*form, c.record);
        }
        fake_.Calls.clear();
        // Boxes() keeps counting across the cases, so the difference from here tells what this one
        // action added.
        const int boxes = Boxes();
        (form.get()->*c.item)->trigger();
        QStringList want;
        for (const char *call : {c.call1, c.call2})
            if (call) want << Call(call, local);
        EXPECT_EQ(fake_.Calls, want) << c.what;
        EXPECT_EQ(Boxes() - boxes, c.error ? 1 : 0) << c.what;
        if (c.error) {
            EXPECT_EQ(BoxCaption(), "Error on ShellExecuteEx") << c.what;
            EXPECT_EQ(BoxIcon(), QMessageBox::Critical) << c.what;
            EXPECT_NE(BoxText().find(c.error), std::string::npos) << c.what << ": " << BoxText();
        }
    }
    // Mounted, but the entry is not there.
    fake_.MountTable = mounted_;
    const std::string local = SelectRecord(*form, 1687);
    // SelectRecord has just created the file, so it is removed again to leave a valid mount with a
    // missing entry. The error then has to come before the desktop is asked, as the empty call
    // list shows.
    ASSERT_EQ(std::remove(local.c_str()), 0);
    fake_.Calls.clear();
    form->mnuExplorer->trigger();
    EXPECT_TRUE(fake_.Calls.isEmpty());
    EXPECT_EQ(BoxCaption(), "Error on ShellExecuteEx");
    EXPECT_NE(BoxText().find("No such file or directory"), std::string::npos) << BoxText();
    EXPECT_EQ(Beeps(), 0);
}

// An environment variable as it was, put back when the test ends.
struct TSavedEnv {
    explicit TSavedEnv(const char *name) : Name(name), Set(getenv(name) != nullptr), Old(Set ? getenv(name) : "") {}
    ~TSavedEnv() {
        if (Set) setenv(Name, Old.c_str(), 1);
        else
            unsetenv(Name);
    }
    // The order of these fields matters: they are initialised as declared, and Old reads Set. Old
    // is a copy because the pointer from getenv may not survive a later setenv. Name is kept as a
    // pointer and must outlive the object.
    const char *Name;
    bool Set;
    std::string Old;
};

// The real launcher: xdg-open found on PATH gets the name as one argument.
TEST_F(ShellTest, XdgOpenGetsTheNameAsOneArgument) {
    const std::string bin = TempDir(), record = bin + "/argv";
    // The script ends each argument with a zero byte, which no argument can contain. It writes to
    // a temporary name and then renames, so the waiting test cannot see a half-written record.
    WriteFileBytes(bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + record + ".tmp'\nmv '" + record +
                                          ".tmp' '" + record + "'\n");
    RunCommand("chmod +x '" + bin + "/xdg-open'");
    const TSavedEnv path("PATH");
    // The test's folder comes first so that its xdg-open is found before an installed one. The old
    // PATH stays behind it because the script still needs mv.
    setenv("PATH", (bin + ":" + path.Old).c_str(), 1);
    // Declared before the window, so the window is destroyed first and does not outlive the
    // desktop it uses.
    const auto real = SystemDesktop();
    auto form = ScannedBasic();
    for (std::int64_t id : {1687, 1691, 1688}) {
        const std::string local = SelectRecord(*form, id);
        // The record of the previous round has to go, or the wait below would end at once and
        // compare the old name.
        std::remove(record.c_str());
        form->mnuExplorer->trigger();
        ASSERT_EQ(Boxes(), 0) << BoxText();
        // The detached process ends by itself; wait for what it wrote.
        for (int i = 0; i < 1000 && access(record.c_str(), F_OK) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // One path followed by one zero byte proves a single argument, since a name split at its
        // spaces would leave several. The wait gives up after 1000 rounds of 10 ms, about ten
        // seconds, and the comparison then fails.
        EXPECT_EQ(ReadFileBytes(record), local + std::string(1, '\0')) << local;
    }
}

// The real launcher missing from PATH: the box says so.
TEST_F(ShellTest, NoXdgOpenOnPath) {
    const TSavedEnv path("PATH");
    setenv("PATH", TempDir().c_str(), 1);
    const auto real = SystemDesktop();
    auto form = ScannedBasic();
    SelectRecord(*form, 1691);
    form->mnuExplorer->trigger();
    EXPECT_EQ(Boxes(), 1);
    EXPECT_EQ(BoxCaption(), "Error on ShellExecuteEx");
    // Only the beginning is fixed. The reason after the colon comes from the system and is left
    // open.
    EXPECT_EQ(BoxText().rfind("xdg-open cannot be started: ", 0), 0u) << BoxText();
}

} // namespace

namespace {

// A file manager on a private session bus: answers every call and keeps
// what it was asked.
class TFileManager final : public QDBusVirtualObject {
public:
    // Guards Calls, which is written while messages are handled in the manager's thread and read
    // by the test in its own.
    QMutex Lock;
    QStringList Calls;
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override {
        const QList<QVariant> args = message.arguments();
        {
            QMutexLocker hold(&Lock);
            // The first argument is a list of URIs. Joined with a bar, a single URI appears as it
            // is, and a list of several would show by the bar between them.
            Calls << message.member() + " " + (args.isEmpty() ? QString() : args[0].toStringList().join('|'));
        }
        // The caller may be waiting for this answer, so a reply goes out for every message.
        // Returning true tells Qt that the message has been dealt with.
        connection.send(message.createReply());
        return true;
    }
    QString introspect(const QString &) const override { return {}; }
};

TEST_F(ShellTest, TheFileManagerOnTheSessionBus) {
    if (system("command -v dbus-daemon >/dev/null 2>&1") != 0) GTEST_SKIP() << "no dbus-daemon";
    // Private bus; the program's own connection is made on first use.
    int status = -1;
    // With --fork the command returns while the bus runs on in the background. It prints the
    // address on the first line and the process number on the second, and the lines below split
    // the two at the newline.
    const std::string started =
        RunCommand("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", &status);
    ASSERT_EQ(status, 0);
    const std::size_t newline = started.find('\n');
    const std::string address = started.substr(0, newline);
    const long pid = std::strtol(started.c_str() + newline + 1, nullptr, 10);
    // Must hold before TStop exists, because kill with 0 would signal the test's own process
    // group. A failed conversion gives 0 as well.
    ASSERT_GT(pid, 0);
    // Ends the bus on any way out of the test, a failed assertion included. It is declared outside
    // the block below, so the objects in that block are gone before the bus stops.
    struct TStop {
        long pid;
        ~TStop() { kill(static_cast<pid_t>(pid), SIGTERM); }
    } stop{pid};
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    {
        QThread thread;
        TFileManager manager;
        // The manager lives in a thread with its own event loop, so it can answer while the test's
        // thread is waiting inside a call to it.
        manager.moveToThread(&thread);
        thread.start();
        QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(address), "file-manager");
        ASSERT_TRUE(bus.isConnected());
        // The object is registered before the service name, so whoever finds the name also finds
        // something that answers.
        ASSERT_TRUE(bus.registerVirtualObject("/org/freedesktop/FileManager1", &manager));
        ASSERT_TRUE(bus.registerService("org.freedesktop.FileManager1"));

        const auto real = SystemDesktop();
        auto form = ScannedBasic();
        // Every hostile name reaches the file manager as one encoded URI.
        QStringList want;
        for (std::int64_t id = 1684; id <= 1697; ++id) {
            const std::string local = SelectRecord(*form, id);
            form->mnuProperties->trigger();
            want << "ShowItemProperties " + Uri(local);
        }
        // The last selected record, 1697, is still current, so the parent action asks once for the
        // folder of the hostile names. That makes 15 calls in all, 14 for the records and this
        // one, compared in order.
        form->mnuParent->trigger();
        want << "ShowFolders " + Uri(mount_ + "/hostile");
        EXPECT_EQ(Boxes(), 0) << BoxText();
        {
            QMutexLocker hold(&manager.Lock);
            EXPECT_EQ(manager.Calls, want);
        }
        // Once the file manager has gone, the bus's reason is shown.
        ASSERT_TRUE(bus.unregisterService("org.freedesktop.FileManager1"));
        const std::string file = SelectRecord(*form, 1691);
        form->mnuProperties->trigger();
        EXPECT_EQ(BoxCaption(), "Error on ShellExecuteEx");
        const std::string lead = "No file manager shows the properties of " + file + ": ";
        EXPECT_EQ(BoxText().rfind(lead, 0), 0u) << BoxText();
        // Something has to follow the fixed lead. The wording belongs to the bus, so only its
        // presence is checked.
        EXPECT_GT(BoxText().size(), lead.size());
        bus.unregisterObject("/org/freedesktop/FileManager1");
        QDBusConnection::disconnectFromBus("file-manager");
        thread.quit();
        // The thread must have finished before it is destroyed at the end of the block, as Qt
        // aborts the program when a running QThread is deleted. The manager, declared after the
        // thread, is destroyed before it.
        thread.wait();
    }
}

} // namespace
