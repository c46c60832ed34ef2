// Find in the grid's names, and the export of what the grid shows.
#include "ui_test_util.h"

#include "ui/fFind.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Tests two commands that work on the grid as shown: the search through its names and the export
// to a file. The search tests fill a grid by hand, set the current cell and search from there,
// then judge by the cell reached, the status text and the number of beeps. The export tests scan
// an image, answer the save dialog through a replaced function and compare the file with the
// command line's or with the cells. Beeps and message boxes are running counts, so tests that need
// the effect of one step take the count before it.
class FindTest : public WindowTest {
protected:
    // A listing of plain rows whose Name cells are names[0], names[1], ...
    std::unique_ptr<TForm1> GridOfNames(const std::vector<std::string> &names) {
        // The grid gets its size before SetupColumns and the names come last, so that they land in
        // a grid already laid out.
        auto form = NewForm();
        form->grd->SetPlain(13, static_cast<int>(names.size()));
        form->SetupColumns();
        // Row 0 holds the captions, so names[i] goes to row i + 1: "C:\\x\\Hit" at index 2 is
        // found in row 3.
        for (std::size_t i = 0; i < names.size(); ++i) form->grd->SetCells(3, static_cast<int>(i) + 1, names[i]);
        return form;
    }
    // Sets what the dialog would set and searches at once. The search starts from the current
    // cell, so callers place that first.
    static void Search(TForm1 &form, const std::string &text, bool down) {
        form.FindText = text;
        form.FindDown = down;
        form.FindNextMatch();
    }
};

TEST_F(FindTest, WrapsAroundInBothDirections) {
    // Matches at rows 3 and 7.
    auto form = GridOfNames({"a", "b", "C:\\x\\Hit", "d", "e", "f", "hit.txt", "h"});
    TStringGrid &g = *form->grd;
    for (bool down : {true, false}) {
        // From row 5 downward the search reaches 7, wraps to 3 and goes on to 7; upward it reaches
        // 3, wraps to 7 and returns to 3. Column 0 is chosen so that the move to the Name column
        // shows.
        g.SetCurrent(0, 5);
        std::vector<int> rows;
        for (int i = 0; i < 3; ++i) {
            Search(*form, "hit", down);
            rows.push_back(g.Row());
            EXPECT_EQ(g.Col(), 3);
            // The second search passes the end of the listing and says so.
            const std::string note =
                down ? " \u2014 search wrapped round to the top" : " \u2014 search wrapped round to the bottom";
            // Only the second search (i == 1) wraps. The third must show the bare name again,
            // which proves that the note doesn't stick.
            EXPECT_EQ(form->StatusText(), g.Cells(3, g.Row()) + (i == 1 ? note : "")) << down << i;
        }
        EXPECT_EQ(rows, down ? std::vector<int>({7, 3, 7}) : std::vector<int>({3, 7, 3}));
    }
    EXPECT_EQ(Beeps(), 0);
}

TEST_F(FindTest, WhatMatches) {
    auto form = GridOfNames({"ABC.TXT", "", "xAbCx", "Ärger", "a.c", "only"});
    TStringGrid &g = *form->grd;
    // The names stand in rows 1 to 6. The current row is tried last: "abc" from row 1 finds row 3,
    // although row 1 matches too. "a?c" shows that there are no wildcards, and the empty text
    // finds nothing even though row 2 is empty.
    const struct {
        const char *text;
        bool down;
        int from;
        int found;        // 0: beep, nothing moves
        const char *note; // after the status text
    } cases[] = {
        {"abc", true, 1, 3, ""},
        {"abc", true, 3, 1, "search wrapped round to the top"},
        {"abc", false, 1, 3, "search wrapped round to the bottom"},
        {"äRG", true, 1, 4, ""},
        {"a.c", true, 1, 5, ""},
        {"a?c", true, 1, 0, "\"a?c\" not found"},
        {"", true, 1, 0, "\"\" not found"},
        {"zzz", false, 2, 0, "\"zzz\" not found"},
        // The only match is the current row: found again after a full circle.
        {"only", true, 6, 6, "search wrapped round to the top"},
        {"only", false, 6, 6, "search wrapped round to the bottom"},
    };
    for (const auto &c : cases) {
        // Starts in column 0, so a search that fails can be seen to leave the column alone as well
        // as the row.
        g.SetCurrent(0, c.from);
        form->SetStatusText("before");
        const int beeps = Beeps();
        Search(*form, c.text, c.down);
        EXPECT_EQ(Beeps() - beeps, c.found ? 0 : 1) << c.text;
        EXPECT_EQ(g.Row(), c.found ? c.found : c.from) << c.text;
        EXPECT_EQ(g.Col(), c.found ? 3 : 0) << c.text;
        const std::string note = *c.note ? std::string(" \u2014 ") + c.note : "";
        // A hit puts the name found in the status bar; a miss keeps "before" and adds its note.
        // For "abc" upward from row 1 that is "xAbCx" followed by the note on wrapping.
        EXPECT_EQ(form->StatusText(), (c.found ? g.Cells(3, c.found) : "before") + note) << c.text;
    }
    // The note goes with the next status text; a search with no status text
    // before it shows the note alone.
    form->SetStatusText("");
    Search(*form, "zzz", true);
    EXPECT_EQ(form->StatusText(), "\"zzz\" not found");
    form->SetStatusText("next");
    EXPECT_EQ(form->StatusText(), "next");
}

TEST_F(FindTest, FromTheHeaderRow) {
    auto form = GridOfNames({"one", "two", "three"});
    TStringGrid &g = *form->grd;
    // Downward from the header: rows 1 to N - 1 and no more.
    ASSERT_TRUE(g.SetRow(0));
    // "nam" occurs only in the caption "Name", so this beeps: a downward search doesn't come back
    // to the header it started from.
    Search(*form, "nam", true);
    EXPECT_EQ(Beeps(), 1);
    EXPECT_EQ(g.Row(), 0);
    Search(*form, "t", true);
    // Row 1, "one", has no "t", so "two" in row 2 is the first hit.
    EXPECT_EQ(g.Row(), 2);
    // Upward from the header: rows N - 1 down to 0, the caption included.
    ASSERT_TRUE(g.SetRow(0));
    // Going up from row 0 wraps to the last row. None of the three names contains "nam", so the
    // circle closes on the caption itself.
    Search(*form, "nam", false);
    EXPECT_EQ(g.Row(), 0);
    EXPECT_EQ(form->StatusText(), "Name \u2014 search wrapped round to the bottom");
    Search(*form, "o", false);
    // From the header upward "three" comes first and has no "o"; "two" is next.
    EXPECT_EQ(g.Row(), 2);
    EXPECT_EQ(Beeps(), 1);
}

TEST_F(FindTest, TheDialogAndFindNext) {
    auto form = GridOfNames({"alpha", "beta", "alphabet", "gamma"});
    TStringGrid &g = *form->grd;
    TFindDialog &d = *form->FindDialog1;
    // Nothing searched yet: Find Next only beeps.
    EXPECT_TRUE(form->FindText.empty());
    EXPECT_FALSE(form->FindDown);
    form->FindNext1->trigger();
    EXPECT_EQ(Beeps(), 1);

    EXPECT_EQ(d.FindEdit->maxLength(), 255);
    g.SetCurrent(0, 1);
    form->Find1->trigger();
    ASSERT_TRUE(d.isVisible());
    // The dialog must not be modal, so that the grid and Find Next can be used while it is open.
    EXPECT_FALSE(d.isModal());
    EXPECT_TRUE(d.DownButton->isChecked());
    EXPECT_TRUE(form->FindDown);
    d.FindEdit->setText("ALPHA");
    d.FindNextButton->click();
    EXPECT_EQ(form->FindText, "ALPHA");
    // Both "alpha" (row 1) and "alphabet" (row 3) match. From row 1 the search finds 3, and the
    // next one passes "gamma" and wraps to 1.
    EXPECT_EQ(g.Row(), 3);
    form->FindNext1->trigger();
    EXPECT_EQ(g.Row(), 1);

    // Up in the open dialog; opening it again keeps Up there but searches down.
    d.UpButton->setChecked(true);
    d.FindNextButton->click();
    EXPECT_FALSE(form->FindDown);
    // Upward from row 1 the search wraps to the end, passes "gamma" in row 4 and stops at 3.
    EXPECT_EQ(g.Row(), 3);
    form->Find1->trigger();
    EXPECT_TRUE(d.UpButton->isChecked());
    // The command sets FindDown each time, but the button of a dialog already open stays as it
    // was. So the next search runs down from row 3 and wraps to 1, while the dialog still shows
    // Up.
    EXPECT_TRUE(form->FindDown);
    form->FindNext1->trigger();
    EXPECT_EQ(g.Row(), 1);
    // Edited names are searched as shown.
    g.SetCells(3, 4, "alpha again");
    form->FindNext1->trigger();
    EXPECT_EQ(g.Row(), 3);
    form->FindNext1->trigger();
    // Row 4 was "gamma" and is found only because the search reads the cells as they are now.
    EXPECT_EQ(g.Row(), 4);
    // Closed and opened again: Down once more, the text kept.
    d.CancelButton->click();
    EXPECT_FALSE(d.isVisible());
    form->Find1->trigger();
    EXPECT_TRUE(d.DownButton->isChecked());
    EXPECT_EQ(d.FindEdit->text(), "ALPHA");
    // The one beep is from Find Next at the start, before there was any text; all later searches
    // found something.
    EXPECT_EQ(Beeps(), 1);
}

// ---------------------------------------------------------------- export

class ExportTest : public WindowTest {
protected:
    // The base class sets up first. Each test gets a directory of its own, so no file of another
    // test can pass for its export.
    void SetUp() override {
        WindowTest::SetUp();
        dir_ = TempDir();
    }
    // Makes a window whose save dialog is answered at once with the given name; an empty answer
    // stands for Cancel. The function counts into this fixture, so the window must not outlive it.
    std::unique_ptr<TForm1> Form(const std::string &answer) {
        auto form = NewForm();
        form->ExecuteSaveDialog = [this, answer](QString &name) {
            ++dialogs_;
            name = QString::fromStdString(answer);
            return !answer.empty();
        };
        return form;
    }
    std::string dir_;
    // Counts the times a file name was asked for; 0 shows that the command ended before that
    // point.
    int dialogs_ = 0;
};

TEST_F(ExportTest, SameBytesAsTheCommandLine) {
    AddImage("clus64k");
    const std::string out = dir_ + "/window.txt";
    auto form = Form(out);
    ClickDrive(*form, 'C');
    const struct {
        QAction *unit;
        const char *unitName;
        bool path;
    } cases[] = {
        {form->Bytes1, "B", true}, {form->MBytes1, "M", true}, {form->Bytes1, "B", false}, {form->MBytes1, "M", false}};
    for (const auto &c : cases) {
        c.unit->trigger();
        // The action toggles, so it is triggered only when the window's state differs from the one
        // the case wants.
        if (form->IncludePath1->isChecked() != c.path) form->IncludePath1->trigger();
        const int boxes = Boxes();
        form->Export1->trigger();
        EXPECT_EQ(Boxes() - boxes, 1);
        EXPECT_EQ(BoxText(), "Exported " + std::to_string(form->grd->RowCount()) + " lines to " + out);
        EXPECT_EQ(BoxCaption(), "Volarix");
        EXPECT_EQ(BoxIcon(), QMessageBox::NoIcon);
        const std::string command = dir_ + "/command.txt";
        int status = -1;
        RunCommand(std::string("'" VOLARIX_PROGRAM "' --export '") + command + "' --unit " + c.unitName +
                       (c.path ? "" : " --no-path") + " '" + FixtureImage("clus64k") + "' 2>&1",
                   &status);
        ASSERT_EQ(status, 0);
        // Both files are read as raw bytes, so line endings, quotes and number formats have to
        // agree too.
        const std::string mine = ReadFileBytes(out);
        EXPECT_EQ(mine, ReadFileBytes(command)) << c.unitName << c.path;
        // rfind with position 0 tests whether the text starts with the captions.
        EXPECT_EQ(mine.rfind("\"ID\";\"Base ID\";\"Parent ID\";\"Name\";", 0), 0u);
    }
    EXPECT_EQ(dialogs_, 4);
    EXPECT_EQ(Beeps(), 0);
}

TEST_F(ExportTest, NamesEditsAndReplacing) {
    AddImage("clus64k");
    // Typed without an extension: ".txt" is added; with one, it stays.
    const struct {
        std::string answer, written;
    } names[] = {{dir_ + "/listing", dir_ + "/listing.txt"}, {dir_ + "/listing.csv", dir_ + "/listing.csv"}};
    for (const auto &n : names) {
        // A long file is put there first: if the export wrote over it without cutting it, the old
        // x's would remain at the end and the two checks below would fail.
        WriteFileBytes(n.written, std::string(5000000, 'x'));
        auto form = Form(n.answer);
        ClickDrive(*form, 'C');
        // The edits come after the scan, which fills the grid. This name holds both the separator
        // and quotes.
        form->grd->SetCells(3, 1, "edited; \"name\"");
        form->grd->SetCells(4, 1, "1.5");
        form->Export1->trigger();
        const std::string text = ReadFileBytes(n.written);
        const std::size_t line2 = text.find("\r\n") + 2;
        // The second line of the file is grid row 1. The name is put in quotes, but the quotes
        // inside it are not doubled, giving "edited; "name"". The edited size goes out as typed,
        // and the line ends after column 6.
        EXPECT_EQ(text.substr(line2, text.find("\r\n", line2) - line2),
                  form->grd->Cells(0, 1) + ";" + form->grd->Cells(1, 1) + ";" + form->grd->Cells(2, 1) +
                      ";\"edited; \"name\"\";1.5;" + form->grd->Cells(5, 1) + ";" + form->grd->Cells(6, 1));
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
        EXPECT_LT(text.size(), 5000000u);
    }
    // The name without an extension must not have been created beside the one with ".txt".
    EXPECT_EQ(access((dir_ + "/listing").c_str(), F_OK), -1);
}

// The save dialog offers text, CSV and all files, and opens in the folder
// of the last export, kept between runs.
TEST_F(ExportTest, TheSaveDialogsFiltersAndFolder) {
    AddImage("clus64k");
    auto form = Form(dir_ + "/first.txt");
    ClickDrive(*form, 'C');
    form->Export1->trigger();
    EXPECT_EQ(form->DialogFolder().toStdString(), dir_);
    // The first window is destroyed before the second is made, so the folder can't come from a
    // window still open.
    form.reset();
    form = NewForm();
    ClickDrive(*form, 'C');
    QStringList filters;
    QString folder;
    // This window has no replaced dialog, so trigger() below blocks in the real one. The timer
    // fires inside the dialog's event loop and is what closes it.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        // The dialog may not be up at the first tick; the timer then tries again 20 ms later.
        if (!dialog) return;
        answer.stop();
        filters = dialog->nameFilters();
        folder = dialog->directory().absolutePath();
        dialog->reject();
    });
    answer.start(20);
    form->Export1->trigger();
    EXPECT_EQ(filters, QStringList({"TXT files (*.txt)", "CSV files (*.csv)", "All files (*)"}));
    EXPECT_EQ(folder.toStdString(), dir_);
    // The one box is from the first window's export; a cancelled dialog adds none.
    EXPECT_EQ(Boxes(), 1);
}

TEST_F(ExportTest, NothingBeforeAScanOrAfterAFailedChoice) {
    // Works on a copy, because the image is deleted below and the fixture must stay.
    const std::string copy = TempDir() + "/gone.img";
    WriteFileBytes(copy, ReadFileBytes(FixtureImage("clus512")));
    std::string error;
    ASSERT_EQ(platform::AddSource(copy, 0, &error), std::vector<char>{'C'}) << error;
    auto form = Form(dir_ + "/x.txt");
    form->Export1->trigger();
    ClickDrive(*form, 'C');
    ASSERT_EQ(std::remove(copy.c_str()), 0);
    // The first click scans the image, the second finds it gone. The empty root path confirms that
    // the second choice failed.
    ClickDrive(*form, 'C');
    ASSERT_TRUE(form->RootPath().empty());
    // Counted after the failed choice, so that a beep from it isn't put down to the export.
    const int beeps = Beeps();
    form->Export1->trigger();
    EXPECT_EQ(dialogs_, 0);
    EXPECT_EQ(Beeps(), beeps);
    EXPECT_EQ(Boxes(), 0);
    // Cancelling the dialog ends the command too.
    AddImage("clus64k");
    auto cancelled = Form("");
    // The deleted image still holds C, so the new one is D.
    ClickDrive(*cancelled, 'D');
    cancelled->Export1->trigger();
    EXPECT_EQ(dialogs_, 1);
    EXPECT_EQ(Boxes(), 0);
}

TEST_F(ExportTest, AnUnwritablePlaceReportsTheReason) {
    AddImage("clus64k");
    // A device behind a name with the extension.
    ASSERT_EQ(symlink("/dev/full", (dir_ + "/full.txt").c_str()), 0);
    // A null reason means that the wording isn't checked, only that an error box appears.
    const struct {
        std::string target;
        const char *reason;
    } cases[] = {{dir_ + "/", "Is a directory"},
                 {"/proc/x.txt", nullptr},
                 {dir_ + "/missing/x.txt", "No such file or directory"},
                 {dir_ + "/full.txt", "No space left on device"}};
    for (const auto &c : cases) {
        auto form = Form(c.target);
        ClickDrive(*form, 'C');
        const int boxes = Boxes();
        form->Export1->trigger();
        ASSERT_EQ(Boxes() - boxes, 1) << c.target;
        EXPECT_EQ(BoxCaption(), "Volarix") << c.target;
        EXPECT_EQ(BoxIcon(), QMessageBox::Critical) << c.target;
        EXPECT_NE(BoxText(), "OK") << c.target;
        if (c.reason) {
            EXPECT_NE(BoxText().find(c.reason), std::string::npos) << BoxText();
        }
    }
    // The device is left alone.
    struct stat st {};
    ASSERT_EQ(stat("/dev/full", &st), 0);
    // Deleting the target and writing a new file would leave a regular file in its place; it must
    // still be a character device.
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

} // namespace
