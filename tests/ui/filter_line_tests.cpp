// The filter line: the grid, the status bar and the export under a filter,
// against the command line's export with the same filter.
#include "ui_test_util.h"

#include "ui/FilterLine.h"

#include <QLineEdit>
#include <QPushButton>

namespace {

class FilterLineTest : public WindowTest {
protected:
    std::unique_ptr<TForm1> Form() {
        auto form = ScannedBasic();
        dir_ = TempDir();
        form->ExecuteSaveDialog = [this](QString &name) {
            name = QString::fromStdString(dir_ + "/window.txt");
            return true;
        };
        return form;
    }
    // The window's export of the listing shown.
    std::string WindowExport(TForm1 &form) {
        form.Export1->trigger();
        return ReadFileBytes(dir_ + "/window.txt");
    }
    // The command line's export of the volume-wide listing with files, and
    // what it said on standard error.
    std::string CommandExport(const std::string &options, std::string &said) {
        const std::string out = dir_ + "/command.txt";
        int status = -1;
        said = RunCommand(std::string("'" VOLARIX_PROGRAM "' --export '") + out + "' --files " + options + " '" +
                              FixtureImage("basic") + "' 2>&1",
                          &status);
        EXPECT_EQ(status, 0) << said;
        return ReadFileBytes(out);
    }
    std::string dir_;
};

TEST_F(FilterLineTest, SameListingAndNoteAsTheCommandLine) {
    auto form = Form();
    form->ShowFiles1->trigger();
    TFilterLine &line = *form->FilterLine;
    EXPECT_TRUE(line.isHidden());
    form->FilterLine->Filter1->trigger();
    EXPECT_TRUE(line.isVisible());
    const std::string before = form->StatusText();
    const std::string header = form->grd->Model().HeaderHint(ColumnIndex(TColumn::RealSizeSubdirs)).toStdString();
    EXPECT_EQ(header.find("filter"), std::string::npos);

    line.PatternsEdit->setText("*.txt  *.BIN !\\DOCUMENTS\\projects !s0000*");
    line.MinSizeEdit->setText("100");
    line.ApplyButton->click();
    EXPECT_TRUE(form->Analysis.Filtered());
    std::string said;
    const std::string command =
        CommandExport("--include '*.txt' --include '*.bin' --exclude '\\Documents\\Projects' --exclude 's0000*' "
                      "--min-size 100",
                      said);
    EXPECT_EQ(WindowExport(*form), command);
    // The status text, then what the filter hides, as the command says it.
    ASSERT_EQ(said.rfind("volarix: filter hides ", 0), 0u) << said;
    const std::string note = " \u2014 " + said.substr(9, said.size() - 10);
    const std::string status = form->StatusText();
    ASSERT_GE(status.size(), note.size());
    EXPECT_EQ(status.substr(status.size() - note.size()), note) << status;
    EXPECT_NE(form->grd->Model()
                  .HeaderHint(ColumnIndex(TColumn::RealSizeSubdirs))
                  .toStdString()
                  .find("sums of what the filter lets pass"),
              std::string::npos);
    EXPECT_EQ(RowNamed(*form, "C:\\Documents\\Projects"), 0);

    // Cleared: the listing and the status text are those of no filter.
    line.ClearButton->click();
    EXPECT_FALSE(form->Analysis.Filtered());
    EXPECT_EQ(WindowExport(*form), CommandExport("", said));
    EXPECT_EQ(form->StatusText(), before);
    EXPECT_EQ(Beeps(), 0);
}

TEST_F(FilterLineTest, ABadValueChangesNothing) {
    auto form = Form();
    TFilterLine &line = *form->FilterLine;
    line.Open();
    for (const auto &[edit, text] : {std::pair{line.MinSizeEdit, "12X"}, std::pair{line.AfterEdit, "2024-02-30"},
                                     std::pair{line.BeforeEdit, "tomorrow"}}) {
        const int beeps = Beeps();
        edit->setText(text);
        EXPECT_FALSE(line.Apply()) << text;
        EXPECT_EQ(Beeps(), beeps + 1);
        EXPECT_FALSE(form->Analysis.Filtered());
        EXPECT_EQ(form->Analysis.Filter, TScanFilter());
        edit->clear();
    }
    // A folder the filter hides while it is listed: the volume's listing.
    const int row = RowNamed(*form, "C:\\Documents");
    ASSERT_GT(row, 0);
    form->grd->SetRow(row);
    form->grdDblClick();
    EXPECT_EQ(form->History.back().Path, "C:\\Documents");
    line.PatternsEdit->setText("!C:\\documents");
    EXPECT_TRUE(line.Apply());
    EXPECT_EQ(form->History[static_cast<std::size_t>(form->HistoryTop)].ID, 0);
    EXPECT_EQ(RowNamed(*form, "C:\\Documents"), 0);
    EXPECT_NE(form->StatusText().find(" \u2014 filter hides "), std::string::npos);
}

} // namespace
