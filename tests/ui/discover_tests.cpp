// Tools > Discover: the lists in the grid, Back from them, the cap, the filter.
#include "ui_test_util.h"

#include "ui/DiscoverMenu.h"
#include "ui/FilterLine.h"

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

} // namespace
