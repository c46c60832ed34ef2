// Tools > "Compare With...": the older side is read beside the drive shown,
// and the window "Changes" lists what the command line's --diff lists.
#include "ui_test_util.h"

#include "ui/ChangesView.h"

#include <QHeaderView>
#include <QTableWidget>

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
    static QString Cell(const TForm1 &form, int row, int column) {
        return form.Changes->Table()->item(row, column)->text();
    }
    static qlonglong Value(const TForm1 &form, int row, int column) {
        return form.Changes->Table()->item(row, column)->data(Qt::UserRole).toLongLong();
    }
};

TEST_F(ChangesTest, AScanComparedWithItselfHasNoChanges) {
    auto form = ScannedBasic();
    CompareWith(*form, FixtureImage("basic"));
    ASSERT_NE(form->Changes, nullptr);
    EXPECT_TRUE(form->Changes->isVisible());
    EXPECT_EQ(form->Changes->windowTitle(), "Changes");
    EXPECT_EQ(form->Changes->Table()->rowCount(), 0);
    EXPECT_TRUE(form->Changes->NoteText().startsWith("No changes")) << form->Changes->NoteText().toStdString();
    // The drive shown stays chosen and scanned.
    EXPECT_EQ(form->Analysis.RootPath, "C:\\");
    EXPECT_TRUE(form->Analysis.ScanDone);
    EXPECT_EQ(Boxes(), 0);
}

TEST_F(ChangesTest, RowsAreTheCommandLineDiffs) {
    const std::string older = FixtureImage("names");
    auto form = ScannedBasic();
    CompareWith(*form, older);
    ASSERT_NE(form->Changes, nullptr);
    int status = -1;
    const std::string csv = RunCommand(std::string("'" VOLARIX_PROGRAM "' --diff '") + older +
                                           "' --export - --format csv '" + FixtureImage("basic") + "'",
                                       &status);
    ASSERT_EQ(status, 0);
    const auto records = CsvRecords(csv);
    ASSERT_GT(records.size(), 1u);
    const QTableWidget &table = *form->Changes->Table();
    ASSERT_EQ(table.rowCount(), static_cast<int>(records.size() - 1));
    bool grown = false, shrunk = false;
    for (int r = 0; r < table.rowCount(); ++r) {
        const std::vector<std::string> &want = records[static_cast<std::size_t>(r) + 1];
        SCOPED_TRACE(want[0]);
        ASSERT_EQ(want.size(), 13u);
        EXPECT_EQ(Cell(*form, r, 0).toStdString(), want[0]);
        EXPECT_EQ(Cell(*form, r, 1).toStdString(), want[1]);
        const int csvColumns[] = {4, 7, 10, 11, 12};
        for (int k = 0; k < 5; ++k) EXPECT_EQ(Value(*form, r, 2 + k), std::stoll(want[csvColumns[k]])) << k;
        // The sign is shown; growth red, shrink green.
        const qlonglong real = Value(*form, r, 2);
        const QColor colour = table.item(r, 0)->foreground().color();
        if (real > 0) {
            grown = true;
            EXPECT_TRUE(Cell(*form, r, 2).startsWith('+'));
            EXPECT_EQ(colour, QColor(Qt::red));
        }
        if (real < 0) {
            shrunk = true;
            EXPECT_TRUE(Cell(*form, r, 2).startsWith('-'));
            EXPECT_EQ(colour, QColor(Qt::darkGreen));
        }
    }
    EXPECT_TRUE(grown || shrunk);
    EXPECT_TRUE(form->Changes->NoteText().startsWith(QString("%1 changed folders").arg(table.rowCount())));
    // A click on a change column's header sorts by its value, a second one turns the order round.
    for (const int clicks : {1, 2}) {
        emit form->Changes->Table()->horizontalHeader()->sectionClicked(4);
        for (int r = 1; r < table.rowCount(); ++r)
            EXPECT_TRUE(clicks == 1 ? Value(*form, r - 1, 4) <= Value(*form, r, 4)
                                    : Value(*form, r - 1, 4) >= Value(*form, r, 4))
                << clicks << " " << r;
    }
}

TEST_F(ChangesTest, AnUnreadableOlderSideIsOneLineInABox) {
    auto form = ScannedBasic();
    for (const std::string &older : {FixtureImage("notntfs_fat32"), TempDir() + "/missing.img"}) {
        SCOPED_TRACE(older);
        const int boxes = Boxes();
        CompareWith(*form, older);
        EXPECT_EQ(Boxes(), boxes + 1);
        EXPECT_EQ(BoxText().rfind(older + ": ", 0), 0u) << BoxText();
        EXPECT_GT(BoxText().size(), older.size() + 2);
        EXPECT_EQ(BoxText().find('\n'), std::string::npos) << BoxText();
        EXPECT_EQ(form->Changes, nullptr);
    }
    EXPECT_EQ(form->Analysis.RootPath, "C:\\");
}

} // namespace
