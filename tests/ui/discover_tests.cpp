// Tools > Discover: the lists in the grid, Back from them, the cap, the filter.
#include "ui_test_util.h"

#include "ui/DiscoverMenu.h"
#include "ui/FilterLine.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>

namespace {

using DiscoverTest = WindowTest;

TEST_F(DiscoverTest, ListsWithBackCapAndFilter) {
    auto form = ScannedBasic();
    TDiscoverMenu &d = *form->Discover;
    const std::string volume = form->grd->Cells(3, 1);
    d.Lists[static_cast<int>(TDiscoverList::Largest)]->trigger();
    EXPECT_EQ(form->grd->Cells(3, 1), "C:\\sparse\\sparse_1g.vhd");
    EXPECT_EQ(form->grd->Cells(ColumnIndex(TColumn::RealSizeFiles), 1), "1073741824");
    const std::string status = form->StatusText();
    EXPECT_EQ(status.substr(status.find(' ')), " largest files found") << status;
    EXPECT_EQ(form->windowTitle().toStdString(), "Volarix - C:\\ - largest files");
    // The rows follow the list's order: no larger size below a smaller one.
    for (int r = 2; r < form->grd->RowCount(); ++r)
        EXPECT_GE(std::stoll(form->grd->Cells(ColumnIndex(TColumn::RealSizeFiles), r - 1)),
                  std::stoll(form->grd->Cells(ColumnIndex(TColumn::RealSizeFiles), r)));
    // The cap, asked for while a list is shown, applies at once.
    d.AskCap = [](int &cap) {
        cap = 3;
        return true;
    };
    d.Limit1->trigger();
    EXPECT_EQ(form->grd->RowCount(), 4);
    EXPECT_EQ(form->grd->Cells(3, 1), "C:\\sparse\\sparse_1g.vhd");
    // Another list above it; Back returns through both.
    d.Lists[static_cast<int>(TDiscoverList::Sparse)]->trigger();
    EXPECT_EQ(form->HistoryTop, 2);
    for (int r = 1; r < form->grd->RowCount(); ++r)
        EXPECT_EQ(form->grd->Cells(3, r).rfind("C:\\sparse\\", 0), 0u) << form->grd->Cells(3, r);
    form->Parent1->trigger();
    EXPECT_EQ(form->grd->RowCount(), 4);
    form->Parent1->trigger();
    EXPECT_EQ(form->HistoryTop, 0);
    EXPECT_EQ(form->grd->Cells(3, 1), volume);
    // What the filter hides is in no list.
    form->FilterLine->PatternsEdit->setText("!*.vhd");
    ASSERT_TRUE(form->FilterLine->Apply());
    d.Lists[static_cast<int>(TDiscoverList::Largest)]->trigger();
    EXPECT_NE(form->grd->Cells(3, 1), "C:\\sparse\\sparse_1g.vhd");
    EXPECT_NE(form->StatusText().find(" \u2014 filter hides 1 file, "), std::string::npos) << form->StatusText();
    EXPECT_EQ(Beeps(), 0);
}

// The lists of names and streams: a row per path of a hard-linked file
// with the folder of that name, a row per stream with the stream's sizes,
// both with Back, and Ctrl+C copying the row's own path.
TEST_F(DiscoverTest, NamesAndStreamsOpenTheirListings) {
    auto form = ScannedBasic();
    TDiscoverMenu &d = *form->Discover;
    TStringGrid &g = *form->grd;
    const int name = ColumnIndex(TColumn::Name), parent = ColumnIndex(TColumn::ParentID);
    d.Lists[static_cast<int>(TDiscoverList::Linked)]->trigger();
    EXPECT_EQ(form->windowTitle().toStdString(), "Volarix - C:\\ - files with more than one name");
    EXPECT_EQ(form->StatusText().rfind("2 files with more than one name found (123 names)", 0), 0u)
        << form->StatusText();
    // The file with the most names comes first, all its rows together.
    for (int r = 1; r <= 121; ++r) EXPECT_EQ(g.Cells(name, r).rfind("C:\\manylinks\\", 0), 0u) << r;
    const int one = RowNamed(*form, "C:\\links\\one\\shared.dat");
    ASSERT_GT(one, 121);
    EXPECT_EQ(g.Cells(name, one + 1), "C:\\links\\two\\shared_alias.dat");
    EXPECT_EQ(g.Cells(ColumnIndex(TColumn::ID), one), g.Cells(ColumnIndex(TColumn::ID), one + 1));
    EXPECT_NE(g.Cells(parent, one), g.Cells(parent, one + 1));
    EXPECT_EQ(g.Cells(ColumnIndex(TColumn::RealSizeFiles), one + 1), "5000");

    d.Lists[static_cast<int>(TDiscoverList::Streams)]->trigger();
    EXPECT_EQ(form->HistoryTop, 2);
    const int thumbnail = RowNamed(*form, "C:\\streams\\with_streams.txt:thumbnail");
    ASSERT_GT(thumbnail, 0);
    EXPECT_EQ(g.Cells(ColumnIndex(TColumn::RealSizeFiles), thumbnail), "20000");
    EXPECT_EQ(
        g.Cells(ColumnIndex(TColumn::RealSizeFiles), RowNamed(*form, "C:\\streams\\with_streams.txt:Zone.Identifier")),
        "26");
    g.SetRow(thumbnail);
    form->CopyPaths();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "C:\\streams\\with_streams.txt:thumbnail\n");
    form->IncludePath1->trigger();
    EXPECT_GT(RowNamed(*form, "with_streams.txt:thumbnail"), 0);
    form->IncludePath1->trigger();
    form->Parent1->trigger();
    EXPECT_EQ(g.Cells(name, one), "C:\\links\\one\\shared.dat");
    EXPECT_EQ(Beeps(), 0);
}

} // namespace
