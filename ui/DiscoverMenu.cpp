#include "DiscoverMenu.h"

#include "Messages.h"
#include "fVolarix.h"

#include <QAction>
#include <QInputDialog>
#include <QMenu>

TDiscoverMenu::TDiscoverMenu(TForm1 &form, QMenu *tools) : QObject(&form), form_(form) {
    mnuDiscover = tools->addMenu("&Discover");
    mnuDiscover->setObjectName("mnuDiscover");
    static const struct {
        const char *Caption, *Name;
    } kItems[] = {{"&Largest Files", "DiscoverLargest1"},
                  {"&Newest Files", "DiscoverNewest1"},
                  {"&Oldest Files", "DiscoverOldest1"},
                  {"&Sparse Files", "DiscoverSparse1"},
                  {"&Compressed Files", "DiscoverCompressed1"}};
    // The window's scan keeps no link counts: the list of files with more
    // than one name is the whole-volume exports' to make.
    for (int k = 0; k < 5; ++k) {
        Lists[k] = mnuDiscover->addAction(kItems[k].Caption);
        Lists[k]->setObjectName(kItems[k].Name);
        connect(Lists[k], &QAction::triggered, this, [this, k] { Open(static_cast<TDiscoverList>(k)); });
    }
    mnuDiscover->addSeparator();
    Limit1 = mnuDiscover->addAction("&Files Listed at Most...");
    Limit1->setObjectName("DiscoverLimit1");
    connect(Limit1, &QAction::triggered, this, &TDiscoverMenu::LimitClick);
    AskCap = [this](int &cap) {
        bool ok = false;
        const int n = QInputDialog::getInt(&form_, "Discover", "Files listed at most:", cap, 1, 100000000, 1000, &ok);
        if (ok) cap = n;
        return ok;
    };
}

void TDiscoverMenu::Open(TDiscoverList list) {
    if (form_.RefuseWhileBusy()) return;
    if (!form_.Analysis.ScanDone || form_.Analysis.RootPath.empty() || form_.History.empty()) {
        Beep();
        return;
    }
    ++form_.HistoryTop;
    form_.History.resize(static_cast<std::size_t>(form_.HistoryTop) + 1);
    form_.History.back() = THistory{HistoryID(list), DiscoverName(list)};
    Show(form_.History.back().ID);
}

bool TDiscoverMenu::Show(std::int32_t historyID) {
    const auto list = static_cast<TDiscoverList>(-1 - historyID);
    // One pass over the table, with nothing that lets events in.
    form_.ShowListing(std::make_shared<const TListing>(
                          BuildDiscoverListing(form_.Analysis, list, static_cast<std::size_t>(Cap), form_.Options())),
                      false);
    return true;
}

void TDiscoverMenu::LimitClick() {
    if (form_.RefuseWhileBusy()) return;
    int cap = Cap;
    if (!AskCap(cap) || cap < 1) return;
    Cap = cap;
    // A list shown takes the new cap at once.
    if (!form_.History.empty() && IsList(form_.History[static_cast<std::size_t>(form_.HistoryTop)].ID))
        form_.ShowCurrent();
}
